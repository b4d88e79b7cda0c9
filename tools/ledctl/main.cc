// ledctl: find, query and control LED display controller cards from the command line.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>
#include <pwd.h>
#include <unistd.h>

#include "solvane.h"

#include "commands.h"
#include "output.h"

namespace {

// Where the SDK puts the schedule document and the server log when SOLVANE_LOG_DIR is unset:
// the XDG state directory, so that nothing is written next to the program (often a read-only
// or shared install). Empty when there is no home to put it in.
std::filesystem::path StateDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / "solvane";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::filesystem::path(home) / ".local" / "state" / "solvane";
}

// Before Sdk_Init, which reads the setting. `create`: the command writes there.
void ChooseLogDirectory(bool create) {
  if (const char* set = std::getenv("SOLVANE_LOG_DIR"); set != nullptr && set[0] != '\0') {
    if (create) {
      std::error_code ignored;  // a directory that cannot be made shows in the command's failure
      std::filesystem::create_directories(set, ignored);
    }
    return;
  }
  const std::filesystem::path dir = StateDirectory();
  if (dir.empty()) return;
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }
  setenv("SOLVANE_LOG_DIR", dir.c_str(), 1);
}

bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ledctl;
  CLI::App app{
      "ledctl: find, query and control LED display controller cards.\n"
      "Settings come from the SOLVANE_* environment variables (see the README). Exit status: 0\n"
      "done, 1 the operation failed, 2 the command line was wrong (nothing was sent).",
      "ledctl"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", "ledctl " + SdkVersion(), "print the SDK's version and exit");
  Cli cli;
  app.add_flag("--json", cli.json, "print JSON alone on standard output");
  AddDiscovery(app, cli);
  AddDeviceCommands(app, cli);
  AddDynamicCommands(app, cli, CardMode::kDirect);
  AddRenderCommand(app, cli);
  AddDeliveryCommands(app, cli, CardMode::kDirect);
  AddServeCommand(app, cli);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes; every other parse error is a usage error, whatever
    // number CLI11 gives it.
    if (app.exit(e) == 0) return 0;
    if (WantsJson(argc, argv)) {
      Print(JsonLine(FailureJson(RESULT_INVALID_ARGUMENT, e.what())));
    }
    return kExitUsage;
  }
  if (!cli.action) return kExitUsage;
  ChooseLogDirectory(app.got_subcommand("schedule") || app.got_subcommand("serve"));
  Sdk_Init();
  Output out(cli.json);
  int status = cli.action(out);
  Sdk_Release();
  return status;
}
