/*
 * Appends time-stamped entries to a text file named after the current local day. CardEvent cleans
 * the raw name and hands the text to Write, which holds the lock while it reads the clock and
 * appends.
 */
#include "solvane/server/server_log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "solvane/platform/process.h"

namespace solvane::server {

namespace {

std::string Stamp(const char* format, const std::tm& t) {
  char text[32];
  const size_t n = std::strftime(text, sizeof text, format, &t);
  return std::string(text, n);
}

}  // namespace

std::string LogSafeName(std::span<const uint8_t> name) {
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  std::string text(name.begin(), end);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

// An empty clock is replaced by the platform's local time, so Write can call it without a check.
ServerLog::ServerLog(std::filesystem::path directory, Clock clock)
    : directory_(std::move(directory)),
      clock_(clock ? std::move(clock) : Clock(platform::LocalTimeNow)) {}

std::string ServerLog::FileName(const std::tm& day) {
  return Stamp("%Y-%m-%d", day) + " server_log.txt";
}

void ServerLog::CardEvent(std::span<const uint8_t> name, std::string_view word) {
  std::string text = LogSafeName(name);
  text += word;
  text += '\n';
  Write(text);
}

void ServerLog::Write(std::string_view text) {
  std::lock_guard lock(mu_);
  // One reading gives both the file name and the stamp, so an entry written around midnight cannot
  // carry one day's date in another day's file.
  const std::tm now = clock_();
  std::ofstream out(directory_ / FileName(now), std::ios::app);
  if (!out) return;
  out << Stamp("%Y-%m-%d %H:%M:%S", now) << text << '\n';
}

}  // namespace solvane::server
