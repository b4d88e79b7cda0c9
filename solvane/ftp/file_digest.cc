#include "solvane/ftp/file_digest.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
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

std::vector<std::string> FileDigests(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> digests(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) digests[i] = FileDigest(paths[i]);
  };
  constexpr size_t kMaxThreads = 16;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min({cores, kMaxThreads, paths.size()});
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return digests;
}

}  // namespace solvane::ftp
