#include "solvane/sdk/settings.h"

#include <mutex>
#include <optional>

#include "solvane/platform/code_page.h"
#include "solvane/platform/process.h"
#include "solvane/platform/trace.h"

namespace solvane::sdk {

namespace {
std::mutex settings_mu;
std::optional<Settings> installed;  // guarded by settings_mu
}  // namespace

Settings ReadSettings() {
  Settings s;
  if (auto v = platform::GetEnv("SOLVANE_FTP_USER")) s.ftp_user = *v;
  if (auto v = platform::GetEnv("SOLVANE_FTP_PASSWORD")) s.ftp_password = *v;
  if (auto v = platform::GetEnv("SOLVANE_CODEPAGE"); v && !v->empty()) {
    if (platform::IsKnownCodePage(*v)) {
      s.code_page = *v;
    } else {
      platform::Trace("SOLVANE_CODEPAGE: unknown code page \"" + *v + "\", using UTF-8");
    }
  }
  if (auto v = platform::GetEnv("SOLVANE_LOG_DIR"); v && !v->empty()) {
    s.log_dir = *v;
  } else {
    s.log_dir = platform::ExecutableDir();
  }
  if (auto v = platform::GetEnv("SOLVANE_LOGIN_KEY"); v && !v->empty()) {
    if (auto values = ParseLoginKey(*v)) {
      s.login_values = *values;
    } else {
      platform::Trace("SOLVANE_LOGIN_KEY: not 32 hexadecimal digits, using the built-in values");
    }
  }
  return s;
}

Settings CurrentSettings() {
  std::lock_guard lock(settings_mu);
  if (!installed) installed = ReadSettings();
  return *installed;
}

void InstallSettings(Settings settings) {
  std::lock_guard lock(settings_mu);
  installed = std::move(settings);
}

}  // namespace solvane::sdk
