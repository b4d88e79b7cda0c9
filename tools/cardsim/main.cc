// cardsim: one virtual card for host programs, until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "solvane/platform/tick.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/config.h"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  using namespace solvane::cardsim;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kCardUsage, stdout);
      return 0;
    }
  }
  CardConfig config;
  config.udp_on_wildcard = true;  // a card of its own, as on a real network
  std::string error;
  if (!ParseCardFlags(args, &config, &error)) {
    std::fprintf(stderr, "cardsim: %s\n%s", error.c_str(), kCardUsage);
    return 2;
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  Card card(config);
  if (int e = card.Start(); e != 0) {
    std::fprintf(stderr, "cardsim: cannot listen on %s: error %d\n", config.address.c_str(), e);
    return 1;
  }
  std::fprintf(stderr, "cardsim: card %s on %s port %u\n",
               solvane::util::ToHex(config.state.identifier).c_str(), config.address.c_str(),
               config.command_port);
  while (stop_requested == 0) solvane::platform::SleepMillis(100);
  card.Stop();
  return 0;
}
