/*
 * Builds XML elements as property trees, writes them out as files named after the digest of their
 * content, and converts host text for paths and for the SDK's code page. A document goes from tree
 * to text to a temporary file in the target directory, and takes its digest name only once it is
 * whole and closed. Failures come back as a fault or false, mostly with a readable cause left
 * through sdk::NoteCause. Choosing a temporary name and creating the file are separate steps, so
 * writers sharing a directory need the lock from LockWorkingDirectory.
 */
#include "solvane/composition/document.h"

#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include <boost/property_tree/xml_parser.hpp>

#include "solvane/ftp/file_digest.h"
#include "solvane/ftp/win_file.h"
#include "solvane/platform/code_page.h"
#include "solvane/sdk/last_error.h"
#include "solvane/sdk/lifecycle.h"
#include "solvane/sdk/settings.h"

namespace solvane::composition {

const char* WriteFaultName(WriteFault fault) {
  switch (fault) {
    case WriteFault::kNone:
      return "none";
    case WriteFault::kDirectory:
      return "directory not created";
    case WriteFault::kDocument:
      return "document not written";
    case WriteFault::kRename:
      return "file not renamed";
    case WriteFault::kMedia:
      return "media file missing";
  }
  return "?";
}

void AddText(Element* element, const char* name, std::string value) {
  // push_back, not put: an attribute name is never split at dots, and order is kept.
  auto found = element->get_child_optional("<xmlattr>");
  // The attribute node is created with the first attribute and goes to the front, ahead of
  // children added earlier.
  Element& attributes =
      found ? *found : element->push_front(Element::value_type("<xmlattr>", Element()))->second;
  attributes.push_back(Element::value_type(name, Element(std::move(value))));
}

void AddNumber(Element* element, const char* name, int64_t value) {
  AddText(element, name, std::to_string(value));
}

void AddBool(Element* element, const char* name, bool value) {
  AddText(element, name, value ? "true" : "false");
}

// Siblings of the same name are kept side by side, never merged. The pointer leads into the
// parent's own storage: appending more siblings leaves it valid, destroying the parent does not.
Element* AddChild(Element* parent, const char* name) {
  return &parent->push_back(Element::value_type(name, Element()))->second;
}

std::string DocumentText(const Element& document) {
  std::ostringstream out;
  boost::property_tree::write_xml(out, document);
  return out.str();
}

bool MakeDirectories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // create_directories also returns false for a directory that was already there, so this test
  // decides instead of its result.
  if (fs::is_directory(dir, ec)) return true;
  sdk::NoteCause("cannot make the directory " + dir.string() +
                 (ec ? ": " + ec.message() : std::string(": a file of that name is in the way")));
  return false;
}

fs::path TemporaryName(const fs::path& dir, std::string_view extension) {
  fs::path candidate;
  // A file of the host's that happens to carry the number is left alone.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    candidate = dir / (std::to_string(sdk::Random()) + std::string(extension));
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as a
    // taken name.
    if (!fs::exists(fs::symlink_status(candidate, ec))) break;
  }
  return candidate;
}

bool MoveReplacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  // Only a move between file systems is retried as a copy; after any other error `from` is still
  // in place.
  if (ec != std::errc::cross_device_link) return false;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    // A copy that broke off must not stay under the final name, where it would pass for the whole
    // file.
    fs::remove(to, ec);
    return false;
  }
  // The content is in place by now, so a source that cannot be removed does not fail the move.
  fs::remove(from, ec);
  return true;
}

WriteFault RenameToDigest(const fs::path& file, const fs::path& dir, std::string_view extension,
                          std::string* digest) {
  // The digest is read from the file on disk, so the content must be final before this call.
  // `*digest` is left alone when the move fails.
  std::string name = ftp::FileDigest(file);
  if (!MoveReplacing(file, dir / (name + std::string(extension)))) {
    sdk::NoteCause("cannot rename " + file.string() + " to its digest name in " + dir.string());
    return WriteFault::kRename;
  }
  *digest = std::move(name);
  return WriteFault::kNone;
}

WriteFault WriteNamedDocument(const Element& document, const fs::path& dir, std::string* digest) {
  const std::string text = DocumentText(document);
  const fs::path temporary = TemporaryName(dir, ".xml");
  ftp::CWinFile file;
  if (!file.Open(temporary, ftp::kFileOpenNewDownload)) {
    sdk::NoteCause("cannot write " + temporary.string() + ": " + file.error_text());
    return WriteFault::kDocument;
  }
  const bool whole = file.Write(text.data(), text.size()) == text.size();
  // Closed before the outcome is examined, so both the removal and the digest work on a file no
  // longer open here.
  file.Close();
  std::error_code ec;
  if (!whole) {
    sdk::NoteCause("cannot write the whole of " + temporary.string() + " (is the disk full?)");
    fs::remove(temporary, ec);
    return WriteFault::kDocument;
  }
  WriteFault fault = RenameToDigest(temporary, dir, ".xml", digest);
  // A failed rename can leave the temporary file behind, and no list names it, so it is removed
  // here.
  if (fault != WriteFault::kNone) fs::remove(temporary, ec);
  return fault;
}

fs::path LocalPath(std::u16string_view text) { return fs::path(platform::Utf16ToUtf8(text)); }

std::string ToCodePage(std::u16string_view text) {
  return platform::Utf16ToCodePage(text, sdk::CurrentSettings().code_page);
}

std::string ToCodePageCut(std::u16string_view text, size_t max_bytes) {
  const std::string code_page = sdk::CurrentSettings().code_page;
  std::string whole = platform::Utf16ToCodePage(text, code_page);
  if (whole.size() <= max_bytes) return whole;
  // Where each character starts, so no cut falls inside a surrogate pair.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool trail = text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 &&
                       text[i - 1] <= 0xDBFF;
    if (!trail) starts.push_back(i);
  }
  // With the end added, starts[k] is the length in units of the first k characters: one letter and
  // one surrogate pair give 0, 1, 3.
  starts.push_back(text.size());
  // The longest prefix of whole characters that fits: conversions of prefixes grow with them.
  size_t low = 0, high = starts.size() - 1;
  std::string best;
  while (low < high) {
    // Rounding up keeps the search moving: with low 2 and high 3, rounding down would try 2 again
    // and again. For four characters of two bytes each and a limit of 5, it tries 2 (4 bytes,
    // fits), then 3 (6 bytes, too long), and keeps 2.
    size_t mid = (low + high + 1) / 2;
    std::string part = platform::Utf16ToCodePage(text.substr(0, starts[mid]), code_page);
    if (part.size() <= max_bytes) {
      low = mid;
      best = std::move(part);
    } else {
      high = mid - 1;
    }
  }
  // Still empty when not even the first character fits.
  return best;
}

std::unique_lock<std::mutex> LockWorkingDirectory(const fs::path& dir) {
  static std::mutex table_mu;
  // Never freed, so a lock held late in program exit still refers to a live mutex.
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>>;
  // One key for every spelling of the directory, through links too.
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists, so a directory not yet created
  // gets a key too.
  fs::path canonical = fs::weakly_canonical(dir, ec);
  std::string key = (ec ? dir : canonical).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::mutex* mu;
  {
    std::lock_guard lock(table_mu);
    auto& slot = (*table)[key];
    if (slot == nullptr) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  // Waiting happens after table_mu is released, so a busy directory does not hold up callers
  // asking for others. The mutex is not recursive: a thread must not ask again for a directory it
  // already holds.
  return std::unique_lock(*mu);
}

}  // namespace solvane::composition
