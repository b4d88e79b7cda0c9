// ledctl: find, query and control LED display controller cards from the command line.
#include <CLI/CLI.hpp>

#include "solvane.h"

#include "commands.h"
#include "output.h"

int main(int argc, char** argv) {
  using namespace ledctl;
  CLI::App app{
      "ledctl: find, query and control LED display controller cards.\n"
      "Settings come from the SOLVANE_* environment variables (see the README).",
      "ledctl"};
  app.require_subcommand(1);
  app.fallthrough();
  Cli cli;
  app.add_flag("--json", cli.json, "print JSON alone on standard output");
  AddDiscovery(app, cli);
  AddDeviceCommands(app, cli);
  AddDynamicCommands(app, cli, CardMode::kDirect);
  AddRenderCommand(app, cli);
  AddDeliveryCommands(app, cli, CardMode::kDirect);
  AddServeCommand(app, cli);
  CLI11_PARSE(app, argc, argv);
  if (!cli.action) return 2;
  Sdk_Init();
  Output out(cli.json);
  int status = cli.action(out);
  Sdk_Release();
  return status;
}
