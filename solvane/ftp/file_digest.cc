#include "solvane/ftp/file_digest.h"

#include <array>
#include <cstdint>
#include <vector>

#include "solvane/ftp/win_file.h"
#include "solvane/util/digest.h"

namespace solvane::ftp {

namespace {
constexpr size_t kBlock = 65536;
}  // namespace

std::string FileDigest(const std::filesystem::path& path) {
  util::Md5 md5;
  CWinFile file;
  if (file.Open(path, kFileRead | kFileShareRead)) {
    std::vector<uint8_t> block(kBlock);
    for (;;) {
      size_t got = file.Read(block.data(), block.size());
      if (got == 0) break;
      md5.Update(std::span<const uint8_t>(block.data(), got));
      if (got < block.size()) break;
    }
    file.Close();
  }
  std::array<uint8_t, 16> digest = md5.Final();
  return util::ToHex(digest);
}

}  // namespace solvane::ftp
