// Run-time settings, read from the environment when the SDK starts.
#ifndef SOLVANE_SDK_SETTINGS_H_
#define SOLVANE_SDK_SETTINGS_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "solvane/sdk/login_values.h"

namespace solvane::sdk {

struct Settings {
  // The card's FTP account (SOLVANE_FTP_USER, SOLVANE_FTP_PASSWORD).
  std::string ftp_user = "miravo_guest";
  std::string ftp_password = "plaxi_wrenk";
  // The narrow-text code page, any iconv name (SOLVANE_CODEPAGE).
  std::string code_page = "UTF-8";
  // Where the server log and the local schedule and task documents go (SOLVANE_LOG_DIR);
  // the executable's directory when unset.
  std::filesystem::path log_dir;
  // The shared login values (SOLVANE_LOGIN_KEY).
  LoginValues login_values = kDefaultLoginValues;
  // Server mode: connections beyond this many are closed at once (SOLVANE_SERVER_MAX_SESSIONS).
  uint32_t server_max_sessions = 20000;
};

// Reads every setting from the environment. A malformed value keeps its default and says so
// in one trace line.
Settings ReadSettings();

// The settings in force: those read by the latest Sdk_Init, or read now when the SDK was never
// started (tests and tools that use internals directly). Safe from any thread.
Settings CurrentSettings();
void InstallSettings(Settings settings);

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_SETTINGS_H_
