// cardsim: one virtual card, or a fleet of them in server mode, for host programs, until
// SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "solvane.h"

#include "solvane/platform/tick.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/config.h"
#include "tools/cardsim/fleet.h"
#include "tools/cardsim/os_limits.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

int RunFleet(const solvane::cardsim::CardConfig& base,
             const solvane::cardsim::FleetOptions& options) {
  using namespace solvane::cardsim;
  // Every card is a descriptor of its own.
  uint64_t files = 0;
  if (!RaiseOpenFileLimit(&files) || files < options.cards + 64) {
    std::fprintf(stderr, "cardsim: warning: %llu open files allowed for %zu cards\n",
                 static_cast<unsigned long long>(files), options.cards);
  }
  FleetConfig config;
  config.base = base;
  config.cards = options.cards;
  config.sources = options.sources;
  Fleet fleet(config);
  if (int e = fleet.Start(); e != 0) {
    std::fprintf(stderr, "cardsim: cannot start the fleet: error %d\n", e);
    return 1;
  }
  bool announced = false;
  while (stop_requested == 0) {
    if (!announced && fleet.connected() == options.cards) {
      std::fprintf(stderr, "cardsim: fleet of %zu cards connected to %s\n", options.cards,
                   base.server.c_str());
      announced = true;
    }
    solvane::platform::SleepMillis(50);
  }
  fleet.Stop();
  return 0;
}

// The version of the SDK this card was built with: the one header both share.
std::string Version() {
  return std::to_string(SOLVANE_VERSION_MAJOR) + "." + std::to_string(SOLVANE_VERSION_MINOR) + "." +
         std::to_string(SOLVANE_VERSION_PATCH);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace solvane::cardsim;
  CardConfig config;
  config.udp_on_wildcard = true;  // a card of its own, as on a real network
  FleetOptions fleet;
  CLI::App app{"cardsim: a virtual LED controller card, or a fleet of them, on loopback.",
               "cardsim"};
  app.set_version_flag("--version", "cardsim " + Version(), "print the SDK's version and exit");
  AddProgramOptions(app, &config, &fleet);
  app.footer(kCardFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are successes; any other parse error is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (std::string error; !CheckProgramFlags(config, fleet, &error)) {
    std::fprintf(stderr, "cardsim: %s\nRun with --help for more information.\n", error.c_str());
    return 2;
  }
  AddDefaultKeys(&config);
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  if (fleet.cards > 0) return RunFleet(config, fleet);
  Card card(config);
  if (int e = card.Start(); e != 0) {
    // The FTP server is a child process; any failure of its to bind shows as EADDRINUSE.
    const bool ftp_port = config.ftp && (e == EADDRINUSE || e == EACCES);
    std::fprintf(stderr, "cardsim: cannot start the card on %s: %s (error %d)%s\n",
                 config.address.c_str(), std::strerror(e), e,
                 ftp_port ? "; the FTP service's port 21 may be taken, or need root or "
                            "CAP_NET_BIND_SERVICE"
                          : "");
    return 1;
  }
  const std::string id = solvane::util::ToHex(config.state.identifier);
  if (config.server.empty()) {
    std::fprintf(stderr, "cardsim: card %s on %s port %u\n", id.c_str(), config.address.c_str(),
                 config.command_port);
  } else {
    std::fprintf(stderr, "cardsim: card %s on %s, connecting to %s\n", id.c_str(),
                 config.address.c_str(), config.server.c_str());
  }
  while (stop_requested == 0) solvane::platform::SleepMillis(100);
  card.Stop();
  return 0;
}
