// File access tessel needs beyond the standard library; implemented in os_files.cc.
#ifndef TESSEL_FILES_H_
#define TESSEL_FILES_H_

#include <string>

namespace tessel {

bool FileExists(const std::string& path);

// Reads a whole file; false when it cannot be read or is larger than `limit` bytes.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* out);

// True when `path` exists and cannot be opened for reading and writing, or another process
// holds an fcntl lock on any part of it: an image a player is holding is left alone.
bool IsLocked(const std::string& path);

}  // namespace tessel

#endif  // TESSEL_FILES_H_
