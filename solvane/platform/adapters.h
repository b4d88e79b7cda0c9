// The host's network adapters, for sending broadcasts from each one.
#ifndef SOLVANE_PLATFORM_ADAPTERS_H_
#define SOLVANE_PLATFORM_ADAPTERS_H_

#include <string>
#include <vector>

#include "solvane/platform/socket.h"

namespace solvane::platform {

struct Adapter {
  std::string name;
  Ipv4 address;
  Ipv4 netmask;
};

// Interfaces that are up and not loopback, each with its first IPv4 address, in the order the
// system lists them. Returns 0 or an errno value.
int ListAdapters(std::vector<Adapter>* adapters);

}  // namespace solvane::platform

#endif  // SOLVANE_PLATFORM_ADAPTERS_H_
