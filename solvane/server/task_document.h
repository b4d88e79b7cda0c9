// Task documents: what a card in server mode is to fetch from the FTP relay, or to schedule.
#ifndef SOLVANE_SERVER_TASK_DOCUMENT_H_
#define SOLVANE_SERVER_TASK_DOCUMENT_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "solvane/platform/socket.h"
#include "solvane/protocol/exchange.h"

namespace solvane::server {

using protocol::Result;

// The FTP server both the host and the card reach, as the host named it. Every text fits the
// task notification's fields.
struct Relay {
  std::string address;  // dotted IPv4, at most 15 characters
  platform::Ipv4 ip;
  uint16_t port = 0;
  std::string user;      // at most 16 bytes
  std::string password;  // at most 16 bytes; never logged
};

inline constexpr size_t kRelayTextField = 16;
inline constexpr size_t kTaskPathField = 128;

// 0 with `*relay` filled, or 272 for a null text, an address that is not dotted IPv4, or a user
// name or password the notification cannot hold.
Result ParseRelay(const char* address, int32_t port, const char* user, const char* password,
                  Relay* relay);

// One file of a batch task.
struct BatchFile {
  std::string relay_path;  // begins with "/"
  std::string destination;
  uint64_t size = 0;
};

// Where a card puts a delivered program file: the directory of a document, nothing (its own
// place) for media.
std::string ProgramDestination(const std::string& relay_path);

// The document's bytes, the declaration and one line.
std::string BatchTaskDocument(uint32_t task_id, const Relay& relay,
                              const std::vector<BatchFile>& files);
// One task per present time, on for even indices and off for odd ones; nothing when no time
// is present.
std::optional<std::string> ScheduleTaskDocument(uint32_t task_id,
                                                const std::array<const char*, 8>& times);

// A task id no other delivery of this process holds (ids wrap after 32,768 deliveries).
uint32_t NextTaskId();
// "<id>.xml", and "/task/<id>.xml" on the relay.
std::string TaskFileName(uint32_t task_id);
std::string TaskRelayPath(uint32_t task_id);

// Writes the document into `dir` through a temporary name, so no half-written task is ever
// uploaded; the path written, or nothing when the directory takes no file.
std::optional<std::filesystem::path> WriteTaskDocument(const std::filesystem::path& dir,
                                                       uint32_t task_id, const std::string& text);

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_TASK_DOCUMENT_H_
