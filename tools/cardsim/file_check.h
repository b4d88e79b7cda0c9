// The card's check of delivered files: each one is named by the MD5 of its content.
#ifndef SOLVANE_TOOLS_CARDSIM_FILE_CHECK_H_
#define SOLVANE_TOOLS_CARDSIM_FILE_CHECK_H_

#include <filesystem>
#include <string>
#include <vector>

#include "tools/cardsim/arrival_digests.h"

namespace solvane::cardsim {

// The file a card-side path ("/" first, relative to the storage root `base`) names; empty for a
// path that could leave the root.
std::filesystem::path HeldFile(const std::filesystem::path& base, const std::string& path);

// Checks that `path` (card-side, "/" first, relative to the storage root `base`) is a file
// named by the MD5 of its content plus an extension. Empty when it is; otherwise why not. A
// digest `arrivals` took of the file since its last change stands for reading it again.
std::string CheckNamedFile(const std::filesystem::path& base, const std::string& path,
                           ArrivalDigests* arrivals = nullptr);

// CheckNamedFile of every path, on up to `threads` threads at once (at least one); the answers
// in the order of `paths`, the same whatever the number of threads.
std::vector<std::string> CheckNamedFiles(const std::filesystem::path& base,
                                         const std::vector<std::string>& paths, unsigned threads,
                                         ArrivalDigests* arrivals = nullptr);

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_FILE_CHECK_H_
