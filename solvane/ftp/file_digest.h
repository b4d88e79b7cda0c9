// The content digest that names every document and media file the SDK writes.
#ifndef SOLVANE_FTP_FILE_DIGEST_H_
#define SOLVANE_FTP_FILE_DIGEST_H_

#include <filesystem>
#include <string>

namespace solvane::ftp {

// MD5 of the file's content as 32 lowercase hexadecimal characters, read in 65536-byte blocks.
// A file that cannot be opened gives the digest of empty input
// ("d41d8cd98f00b204e9800998ecf8427e"). The file is opened read-only letting others read but
// not write: an upload reading the same file at the same time must not turn its digest into
// that of empty input, while a writer still keeps it out.
std::string FileDigest(const std::filesystem::path& path);

}  // namespace solvane::ftp

#endif  // SOLVANE_FTP_FILE_DIGEST_H_
