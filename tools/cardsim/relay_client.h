// The card's FTP client for relay downloads: libcurl's, one handle per task, so that the files
// a task fetches from one relay share a control connection.
#ifndef SOLVANE_TOOLS_CARDSIM_RELAY_CLIENT_H_
#define SOLVANE_TOOLS_CARDSIM_RELAY_CLIENT_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "solvane/platform/socket.h"

namespace solvane::cardsim {

struct RelayAccount {
  platform::Ipv4 address;
  uint16_t port = 21;
  std::string user;
  std::string password;  // never part of a URL, a message or a log line
};

// Used by one thread at a time.
class RelayClient {
 public:
  // Every connection leaves from `local_address`, the card's own, as it would on its network.
  explicit RelayClient(const std::string& local_address);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Downloads `path` (absolute on the relay) in passive mode, handing each piece to `sink`;
  // `keep_going` is asked at least once a second. Either returning false aborts the download.
  // Empty on success, otherwise why not.
  std::string Fetch(const RelayAccount& relay, const std::string& path,
                    const std::function<bool(std::span<const uint8_t>)>& sink,
                    const std::function<bool()>& keep_going);

 private:
  void* curl_ = nullptr;  // CURL*, kept out of this header
  std::string interface_;
};

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_RELAY_CLIENT_H_
