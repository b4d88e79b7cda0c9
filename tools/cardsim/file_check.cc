/*
 * Resolves card-side paths under a storage root and compares each file's stem with its digest,
 * taking one from `arrivals` if it has one and reading the file otherwise.
 */
#include "tools/cardsim/file_check.h"

#include "solvane/ftp/file_digest.h"
#include "solvane/util/parallel.h"

namespace solvane::cardsim {

namespace fs = std::filesystem;

fs::path HeldFile(const fs::path& base, const std::string& path) {
  // Two dots anywhere refuse the path, even inside a name such as /a..b.png; CheckNamedFile
  // reports the empty result as a bad path.
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return {};
  return base / path.substr(1);
}

std::string CheckNamedFile(const fs::path& base, const std::string& path,
                           ArrivalDigests* arrivals) {
  const fs::path file = HeldFile(base, path);
  if (file.empty()) return "bad path " + path;
  std::optional<std::string> digest;
  if (arrivals != nullptr) digest = arrivals->Lookup(file);
  if (!digest) digest = ftp::TryFileDigest(file);
  if (!digest) return path + " is missing";
  if (file.stem().string() != *digest) return path + " does not match its MD5 " + *digest;
  return "";
}

std::vector<std::string> CheckNamedFiles(const fs::path& base,
                                         const std::vector<std::string>& paths, unsigned threads,
                                         ArrivalDigests* arrivals) {
  std::vector<std::string> answers(paths.size());
  // Out of threads (a fleet holds many), the ones there are do it all.
  util::ForEachIndex(paths.size(), threads, [&](size_t i, size_t) {
    // Each index writes only its own slot, so the answers need no lock and keep the order of
    // `paths`.
    answers[i] = CheckNamedFile(base, paths[i], arrivals);
  });
  return answers;
}

}  // namespace solvane::cardsim
