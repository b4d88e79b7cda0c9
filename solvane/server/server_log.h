// The daily server log: one text file per local calendar day, "YYYY-MM-DD server_log.txt".
#ifndef SOLVANE_SERVER_SERVER_LOG_H_
#define SOLVANE_SERVER_SERVER_LOG_H_

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace solvane::server {

// Any thread may write. Each entry opens the day's file for appending and closes it again, so
// operators may move or delete files while the server runs; an entry that cannot be written is
// dropped.
class ServerLog {
 public:
  using Clock = std::function<std::tm()>;  // local time now

  explicit ServerLog(std::filesystem::path directory, Clock clock = {});

  // A card that said "heart" or whose session was retired ("leave"): its name up to the first
  // zero byte, then the word and a blank line.
  void CardEvent(std::span<const uint8_t> name, std::string_view word);
  // The time stamp, `text` and a line end.
  void Write(std::string_view text);

  // "2024-01-15 server_log.txt" for that day.
  static std::string FileName(const std::tm& day);

 private:
  const std::filesystem::path directory_;
  const Clock clock_;
  std::mutex mu_;  // one entry at a time, so entries never interleave
};

// A card's name as it may appear in the log: up to its first zero byte, with control
// characters written as '?', so a card cannot forge log lines.
std::string LogSafeName(std::span<const uint8_t> name);

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_SERVER_LOG_H_
