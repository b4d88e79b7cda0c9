/*
 * Walks the system's address list once and keeps the first IPv4 address and netmask of each
 * interface that is up and not loopback. The result is cleared first, so a failed lookup leaves it
 * empty.
 */
#include "solvane/platform/adapters.h"

#include <cerrno>
#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace solvane::platform {

int ListAdapters(std::vector<Adapter>* adapters) {
  adapters->clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errno != 0 ? errno : EIO;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    bool seen = false;
    // The system lists one entry per address, so an interface with two IPv4 addresses turns up
    // twice under one name.
    for (const Adapter& a : *adapters) seen = seen || a.name == it->ifa_name;
    if (seen) continue;  // only an interface's first IPv4 address counts
    Adapter adapter;
    adapter.name = it->ifa_name;
    // Copied as stored, in network order: the first byte is the first dotted number.
    std::memcpy(adapter.address.bytes,
                &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr, 4);
    if (it->ifa_netmask != nullptr) {
      std::memcpy(adapter.netmask.bytes,
                  &reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr, 4);
    }
    adapters->push_back(std::move(adapter));
  }
  ::freeifaddrs(list);
  return 0;
}

}  // namespace solvane::platform
