// Writing program documents and media files into a working directory: the element tree, the
// file lists, and naming every file after the digest of its content.
#ifndef SOLVANE_COMPOSITION_DOCUMENT_H_
#define SOLVANE_COMPOSITION_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace solvane::composition {

namespace fs = std::filesystem;

// One XML element: attributes under "<xmlattr>" in the order added, then child elements.
using Element = boost::property_tree::ptree;

// Why writing stopped. Any fault means the lists hold nothing from the failed run.
enum class WriteFault {
  kNone,
  kDirectory,  // a working or program directory could not be created
  kDocument,   // a document could not be written whole
  kRename,     // a written file could not take its digest name
  kMedia,      // an area's media file is missing or could not be prepared
};
const char* WriteFaultName(WriteFault fault);

// What a delivery uploads: local[i] goes to remote[i] (relative to the card's storage root).
struct FileLists {
  std::vector<fs::path> local;
  std::vector<std::string> remote;

  void Add(fs::path local_file, std::string remote_path) {
    local.push_back(std::move(local_file));
    remote.push_back(std::move(remote_path));
  }
  size_t size() const { return local.size(); }
  // Drops every entry from `count` on: what a failed run leaves behind.
  void Truncate(size_t count) {
    if (local.size() > count) local.resize(count);
    if (remote.size() > count) remote.resize(count);
  }
};

// Attributes are written in the order added. Numbers are decimal, 8-bit ones too.
void AddText(Element* element, const char* name, std::string value);
void AddNumber(Element* element, const char* name, int64_t value);
void AddBool(Element* element, const char* name, bool value);
// Appends a child element and returns it.
Element* AddChild(Element* parent, const char* name);

// The document's bytes: the declaration, one line feed, the root and nothing else.
std::string DocumentText(const Element& document);

// Writes `document` to a temporary file in `dir`, then renames it to its digest + ".xml".
// `*digest` is the document's name on success.
WriteFault WriteNamedDocument(const Element& document, const fs::path& dir, std::string* digest);

// Renames `file` to `dir` / (its digest + `extension`), replacing a file of that name.
WriteFault RenameToDigest(const fs::path& file, const fs::path& dir, std::string_view extension,
                          std::string* digest);

// A rename that replaces `to` and falls back to copy and remove across file systems.
bool MoveReplacing(const fs::path& from, const fs::path& to);

// `dir` / (a decimal number from the SDK's generator + `extension`) naming no existing file.
fs::path TemporaryName(const fs::path& dir, std::string_view extension);

// Creates `dir` and its missing parents; true when it is a directory afterwards.
bool MakeDirectories(const fs::path& dir);

// Host text to a local path (its UTF-8 bytes here), and to the SDK's narrow code page.
fs::path LocalPath(std::u16string_view text);
std::string ToCodePage(std::u16string_view text);
// As ToCodePage, but cut at a character boundary to at most `max_bytes`.
std::string ToCodePageCut(std::u16string_view text, size_t max_bytes);

// Writing into one working directory runs one at a time: the temporary names (documents,
// rendered pages, prepared pictures) would collide otherwise. Held for a whole playlist.
std::unique_lock<std::mutex> LockWorkingDirectory(const fs::path& dir);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_DOCUMENT_H_
