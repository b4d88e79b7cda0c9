// Virtual cards inside the card namespaces that with_namespaces.sh made.
#ifndef SOLVANE_TESTS_NETNS_CARD_NAMESPACE_H_
#define SOLVANE_TESTS_NETNS_CARD_NAMESPACE_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/cardsim/card.h"

namespace solvane::netns {

struct CardNamespace {
  std::string name;
  std::string address;  // the card's address on its link; the host's is the same with .1
};

// From SLV3_CARD_NAMESPACES; empty when the program was not started by the script.
std::vector<CardNamespace> CardNamespaces();

// Moves the calling thread into the namespace: 0, or the error of entering it.
int Enter(const CardNamespace& ns);

// Starts `card` from a thread that has entered the namespace, so that its sockets live there.
// Returns Start's result, or the error of entering the namespace.
int StartIn(const CardNamespace& ns, cardsim::Card& card);

}  // namespace solvane::netns

#endif  // SOLVANE_TESTS_NETNS_CARD_NAMESPACE_H_
