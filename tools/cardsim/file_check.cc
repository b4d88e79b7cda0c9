#include "tools/cardsim/file_check.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>

#include "solvane/util/digest.h"

namespace solvane::cardsim {

namespace {

namespace fs = std::filesystem;

// Large reads keep the digest, not the stream, the cost of a check. The bytes are read rather
// than mapped: a host may rewrite a file while the card checks it (a second delivery's STOR
// truncates it first), which turns a read of a mapping into SIGBUS but a read into a short one.
constexpr size_t kReadBytes = 1 << 20;

}  // namespace

fs::path HeldFile(const fs::path& base, const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return {};
  return base / path.substr(1);
}

std::string CheckNamedFile(const fs::path& base, const std::string& path) {
  const fs::path file = HeldFile(base, path);
  if (file.empty()) return "bad path " + path;
  std::ifstream in(file, std::ios::binary);
  if (!in) return path + " is missing";
  util::Md5 md5;
  std::error_code unknown;
  const uintmax_t size = fs::file_size(file, unknown);
  std::vector<uint8_t> buffer(unknown ? kReadBytes : std::clamp<uintmax_t>(size, 1, kReadBytes));
  for (;;) {
    const std::streamsize got = in.rdbuf()->sgetn(reinterpret_cast<char*>(buffer.data()),
                                                  static_cast<std::streamsize>(buffer.size()));
    if (got <= 0) break;
    md5.Update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
  }
  const std::string digest = util::ToHex(md5.Final());
  if (file.stem().string() != digest) return path + " does not match its MD5 " + digest;
  return "";
}

std::vector<std::string> CheckNamedFiles(const fs::path& base,
                                         const std::vector<std::string>& paths, unsigned threads) {
  std::vector<std::string> answers(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++)
      answers[i] = CheckNamedFile(base, paths[i]);
  };
  const size_t helpers = std::min<size_t>(std::max(threads, 1u), paths.size());
  std::vector<std::thread> pool;
  try {
    for (size_t i = 1; i < helpers; ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Out of threads (a fleet holds many): the threads there are, this one included, do it all.
  }
  work();
  for (std::thread& t : pool) t.join();
  return answers;
}

}  // namespace solvane::cardsim
