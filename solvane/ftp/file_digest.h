// The content digest that names every document and media file the SDK writes.
#ifndef SOLVANE_FTP_FILE_DIGEST_H_
#define SOLVANE_FTP_FILE_DIGEST_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace solvane::ftp {

// MD5 of the file's content as 32 lowercase hexadecimal characters, read in 65536-byte blocks.
// A file that cannot be opened gives the digest of empty input
// ("d41d8cd98f00b204e9800998ecf8427e"). The file is opened read-only letting others read but
// not write: an upload reading the same file at the same time must not turn its digest into
// that of empty input, while a writer still keeps it out.
std::string FileDigest(const std::filesystem::path& path);
// The same, but nothing for a file that cannot be opened.
std::optional<std::string> TryFileDigest(const std::filesystem::path& path);

// FileDigest of each file, in the order given, computed side by side: one file per thread, on
// at most as many threads as there are cores (and never more than 16), since a program's media
// are read from the page cache far faster than one core hashes them.
std::vector<std::string> FileDigests(const std::vector<std::filesystem::path>& paths);

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_FILE_DIGEST_H_
