// Feeds a LIST answer from an FTP server's data connection to the cutting into rows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solvane/ftp/dtu_channel.h"
#include "tests/fuzz/fuzz_support.h"

// Parses the raw input as one listing and checks the shape of the rows: one to nine non-empty
// fields, and no CR or LF in them. A breach aborts through Check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using solvane::fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<std::string>> rows;
  solvane::ftp::ParseListing(text, &rows);
  size_t bytes = 0;
  for (const auto& row : rows) {
    Check(!row.empty() && row.size() <= 9, "eight fields and the rest of the line");
    for (const std::string& field : row) {
      Check(!field.empty() && field.find_first_of("\r\n") == std::string::npos, "one line");
      bytes += field.size();
    }
    // Stops before the last field, which may hold spaces: in a row of nine, indexes 0 to 7 are
    // checked.
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      Check(row[i].find(' ') == std::string::npos, "a field holds no space");
    }
  }
  Check(bytes <= size, "nothing but the answer's own bytes");
  Check(rows.size() <= size, "no row without a byte of its own");
  return 0;
}
