// The only file access chronel makes: writing its two output files whole.
#ifndef CHRONEL_FILES_H_
#define CHRONEL_FILES_H_

#include <string>
#include <string_view>

namespace chronel {

// Creates or replaces the file at `path` (UTF-8) with `bytes`. A link at `path` is not
// followed, so nothing lands anywhere but `path` itself. False, with no file left, when the
// bytes could not all be written.
bool WriteWholeFile(const std::string& path, std::string_view bytes);
void RemoveFile(const std::string& path);

}  // namespace chronel

#endif  // CHRONEL_FILES_H_
