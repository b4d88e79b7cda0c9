/*
 * Keeps the host's FTP account apart from the settings, because a first start installs fresh ones
 * over them. SetFtpAccount checks, stores and applies the account, and the start hook applies the
 * stored one again. Both hold account_mu throughout, so the stored account cannot change halfway
 * through an apply.
 */
#include "solvane/sdk/ftp_account.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "solvane.h"

#include "solvane/sdk/guarded.h"
#include "solvane/sdk/lifecycle.h"
#include "solvane/sdk/settings.h"

namespace solvane::sdk {

namespace {

struct Account {
  std::string user;
  std::string password;
};

std::mutex account_mu;
std::optional<Account> host_account;  // guarded by account_mu

void Apply(const Account& account) {
  Settings settings = CurrentSettings();
  settings.ftp_user = account.user;
  settings.ftp_password = account.password;
  InstallSettings(std::move(settings));
}

// Sdk_Init installs the environment's settings, then runs this.
[[maybe_unused]] const bool registered = [] {
  // Start runs this with lifecycle_mu held, so account_mu comes second; code holding account_mu
  // must not call Start, Stop or IsStarted.
  AddStartHook([] {
    std::lock_guard lock(account_mu);
    if (host_account) Apply(*host_account);
  });
  return true;
}();

// An empty text passes; only null, CR and LF are refused.
bool Acceptable(const char* text) {
  return text != nullptr && std::strpbrk(text, "\r\n") == nullptr;
}

}  // namespace

int32_t SetFtpAccount(const char* user, const char* password) {
  if (!Acceptable(user) || !Acceptable(password)) {
    return Fail(RESULT_INVALID_ARGUMENT,
                "the FTP user and password must be given, without a line break");
  }
  std::lock_guard lock(account_mu);
  host_account = Account{user, password};
  Apply(*host_account);
  return RESULT_OK;
}

}  // namespace solvane::sdk

extern "C" SOLVANE_API int32_t SOLVANE_CALL Sdk_SetFtpAccount(const char* user,
                                                              const char* password) {
  return solvane::sdk::Guarded([&] { return solvane::sdk::SetFtpAccount(user, password); });
}
