/*
 * Builds a settings snapshot from environment variables and keeps one process-wide copy behind a
 * mutex. The first caller that finds no copy installed fills it from the environment; later
 * callers get those same values until InstallSettings replaces them. Callers receive copies, so a
 * later install does not change what they already hold.
 */
#include "solvane/sdk/settings.h"

#include <charconv>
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
  // An empty user or password, unlike an empty value further down, is taken as given and replaces
  // the default.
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
  if (auto v = platform::GetEnv("SOLVANE_SERVER_MAX_SESSIONS"); v && !v->empty()) {
    uint32_t n = 0;
    const char* end = v->data() + v->size();
    // Parsing stops at the first non-digit, so the end check rejects "500x"; "-5", "0" and
    // 4294967296 are refused too.
    auto [at, error] = std::from_chars(v->data(), end, n);
    if (error == std::errc() && at == end && n > 0) {
      s.server_max_sessions = n;
    } else {
      platform::Trace("SOLVANE_SERVER_MAX_SESSIONS: not a positive number, using 20000");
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
