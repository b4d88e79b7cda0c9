#include "tests/netns/card_namespace.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace solvane::netns {

std::vector<CardNamespace> CardNamespaces() {
  std::vector<CardNamespace> list;
  const char* spec = std::getenv("SLV3_CARD_NAMESPACES");
  if (spec == nullptr) return list;
  std::stringstream in(spec);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) list.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return list;
}

int Enter(const CardNamespace& ns) {
  const int fd = ::open(("/run/netns/" + ns.name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::setns(fd, CLONE_NEWNET) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

int StartIn(const CardNamespace& ns, cardsim::Card& card) {
  int result = 0;
  // Only this short-lived thread changes namespace; the card's own threads are started from it
  // and its sockets stay in the namespace whichever thread uses them.
  std::thread([&] {
    result = Enter(ns);
    if (result == 0) result = card.Start();
  }).join();
  return result;
}

}  // namespace solvane::netns
