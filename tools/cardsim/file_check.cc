#include "tools/cardsim/file_check.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace solvane::cardsim {

namespace fs = std::filesystem;

fs::path HeldFile(const fs::path& base, const std::string& path) {
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return {};
  return base / path.substr(1);
}

std::string CheckNamedFile(const fs::path& base, const std::string& path,
                           ArrivalDigests* arrivals) {
  const fs::path file = HeldFile(base, path);
  if (file.empty()) return "bad path " + path;
  std::optional<std::string> digest;
  if (arrivals != nullptr) digest = arrivals->Lookup(file);
  if (!digest) digest = ContentDigest(file);
  if (!digest) return path + " is missing";
  if (file.stem().string() != *digest) return path + " does not match its MD5 " + *digest;
  return "";
}

std::vector<std::string> CheckNamedFiles(const fs::path& base,
                                         const std::vector<std::string>& paths, unsigned threads,
                                         ArrivalDigests* arrivals) {
  std::vector<std::string> answers(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++)
      answers[i] = CheckNamedFile(base, paths[i], arrivals);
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
