// The daily server log: file names, entry bytes, and what a card's name may not do.
#include "solvane/server/server_log.h"

#include <gtest/gtest.h>

#include "server_fixtures.h"

namespace solvane::server {
namespace {

// std::tm counts years from 1900 and months from zero, so 2024 and 12 are stored as 124 and 11.
// The weekday and day of the year stay zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(ServerLog, EntriesCrossMidnightIntoTheNextDaysFile) {
  testing::TempDir dir;
  std::tm now = At(2024, 12, 31, 23, 59, 59);
  // The clock captures `now` by reference, so the assignment below moves this same log past
  // midnight.
  ServerLog log(dir.path(), [&] { return now; });
  log.CardEvent(testing::NameOf("Lobby"), "heart");
  now = At(2025, 1, 1, 0, 0, 1);
  log.CardEvent(testing::NameOf("Lobby"), "leave");
  log.Write("finish");
  // Time, name and event run together without separators. A card event ends in two newlines, a
  // plain Write in one.
  EXPECT_EQ("2024-12-31 23:59:59Lobbyheart\n\n",
            testing::ReadFile(dir.path() / "2024-12-31 server_log.txt"));
  EXPECT_EQ("2025-01-01 00:00:01Lobbyleave\n\n2025-01-01 00:00:01finish\n",
            testing::ReadFile(dir.path() / "2025-01-01 server_log.txt"));
}

TEST(ServerLog, ANameStopsAtItsFirstZeroAndCannotForgeLines) {
  const uint8_t sixteen[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                               'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  const uint8_t forged[16] = {'x', '\n', '2', '0', '\r', 0x1B, 0x7F, 0xC3, 0xA9, 0, 'z'};
  EXPECT_EQ("ABCDEFGHIJKLMNOP", LogSafeName(sixteen));
  // The newline, carriage return, 0x1B and 0x7F each become "?", the bytes from 0x80 up pass
  // unchanged, and the zero at index 9 ends the name before "z".
  EXPECT_EQ("x?20???\xC3\xA9", LogSafeName(forged));
  EXPECT_EQ("", LogSafeName(std::span<const uint8_t>()));
}

TEST(ServerLog, AnUnwritableDirectoryDropsTheEntry) {
  ServerLog log("/nonexistent/solvane-log", [] { return At(2024, 1, 15, 3, 45, 2); });
  log.Write("finish");  // nothing to see, nothing thrown
  EXPECT_EQ("2024-01-15 server_log.txt", ServerLog::FileName(At(2024, 1, 15, 3, 45, 2)));
}

}  // namespace
}  // namespace solvane::server
