/*
 * Hashes files block by block into hexadecimal MD5 text, singly or spread over several threads.
 * FileDigest and FileDigests both rest on TryFileDigest, which alone reports a file that cannot be
 * opened.
 */
#include "solvane/ftp/file_digest.h"

#include <cstdint>
#include <vector>

#include "solvane/ftp/win_file.h"
#include "solvane/util/digest.h"
#include "solvane/util/parallel.h"

namespace solvane::ftp {

namespace {
constexpr size_t kBlock = 65536;
}  // namespace

std::optional<std::string> TryFileDigest(const std::filesystem::path& path) {
  CWinFile file;
  if (!file.Open(path, kFileRead | kFileShareRead)) return std::nullopt;
  util::Md5 md5;
  std::vector<uint8_t> block(kBlock);
  for (;;) {
    size_t got = file.Read(block.data(), block.size());
    if (got == 0) break;
    md5.Update(std::span<const uint8_t>(block.data(), got));
    // A short block is taken as the end of the file; a file of exactly 65536 bytes needs a second
    // read, which gives 0.
    if (got < block.size()) break;
  }
  file.Close();
  return util::ToHex(md5.Final());
}

std::string FileDigest(const std::filesystem::path& path) {
  return TryFileDigest(path).value_or(util::ToHex(util::Md5().Final()));
}

std::vector<std::string> FileDigests(const std::vector<std::filesystem::path>& paths) {
  // Sized beforehand so that each thread writes only its own element, which needs no lock and
  // keeps the order of `paths`.
  std::vector<std::string> digests(paths.size());
  constexpr size_t kMaxThreads = 16;
  util::ForEachIndex(paths.size(), util::CoresFor(paths.size(), kMaxThreads),
                     [&](size_t i, size_t) { digests[i] = FileDigest(paths[i]); });
  return digests;
}

}  // namespace solvane::ftp
