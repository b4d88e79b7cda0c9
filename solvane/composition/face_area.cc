/*
 * Turns a face area into an XML element and two files, a picture and a matrix, drawn by a function
 * from libchronel.so or by a renderer set for tests. Serialize clears the two temporary files,
 * passes the renderer a FaceRecord whose slots hold the addresses of texts, and checks that both
 * files appeared. It then renames them to their digests, and only after that touches the upload
 * lists and the program element.
 */
#include "solvane/composition/face_area.h"

#include <cstdio>
#include <system_error>

#include "solvane/composition/converter_binding.h"
#include "solvane/platform/code_page.h"
#include "solvane/sdk/last_error.h"

namespace solvane::composition {

namespace {

FaceRendererForTesting& RendererForTesting() {
  static auto* renderer = new FaceRendererForTesting;
  return *renderer;
}

bool IsLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

// The link itself is examined, so a symbolic link does not count, even one to a regular file.
bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

void Remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

// Stores the address and copies nothing, so `text` must stay alive and unchanged until the
// renderer has returned. Offsets count four bytes to a slot, whatever a slot's real width: offset
// 12 is slot 3.
void FaceRecord::Point(size_t offset, const std::u16string& text) {
  slots_.at(offset / 4) = reinterpret_cast<uintptr_t>(text.c_str());
}

void FaceRecord::Copy(size_t offset, std::u16string_view text, size_t units) {
  auto buffer = std::make_unique<char16_t[]>(units);  // zero-filled
  // `units` includes the terminating zero and must be at least 1. With 4 units, three are kept, or
  // two when the third would be a lead surrogate cut off from its trail.
  size_t length = std::min(text.size(), units - 1);
  if (length < text.size() && length > 0 && IsLeadSurrogate(text[length - 1])) --length;
  text.substr(0, length).copy(buffer.get(), length);
  slots_.at(offset / 4) = reinterpret_cast<uintptr_t>(buffer.get());
  // Moving the pointer does not move the array, so the address stored in the slot stays good.
  buffers_.push_back(std::move(buffer));
}

void FaceRecord::Close(std::u16string picture, std::u16string matrix) {
  picture_ = std::move(picture);
  matrix_ = std::move(matrix);
  // The addresses are taken from the members, after the moves, because a short string may keep its
  // characters inside the object itself. The last four slots are filled, so the record needs at
  // least four.
  const size_t n = slots_.size();
  slots_[n - 4] = reinterpret_cast<uintptr_t>(picture_.c_str());
  slots_[n - 3] = reinterpret_cast<uintptr_t>(matrix_.c_str());
  slots_[n - 2] = 1;
  slots_[n - 1] = 0;
}

// The slot must hold a text address or null, not a plain number. The view ends at the first zero
// unit and owns nothing.
std::u16string_view SlotText(const FaceRecord& record, size_t offset) {
  const auto* text = reinterpret_cast<const char16_t*>(record.slot(offset));
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

std::string ColourText(uint32_t colour) {
  char text[16];
  // Padded to six digits: 0x1f becomes "0xff00001f".
  std::snprintf(text, sizeof text, "0xff%06x", static_cast<unsigned>(colour));
  return text;
}

void SetFaceRendererForTesting(FaceRendererForTesting renderer) {
  RendererForTesting() = std::move(renderer);
}

WriteFault FaceArea::Serialize(const fs::path& program_dir, Element* program, int z_order,
                               FileLists* lists) {
  const std::string what = std::string(ElementName()) + " area " + std::to_string(z_order) +
                           " in " + program_dir.string();
  // Built apart from `program` and appended at the very end, so a failed area leaves no element
  // behind.
  Element element;
  AddFrameAttributes(&element, z_order);
  AddNumber(&element, "transparency", frame().transparency);
  AddFaceAttributes(&element);

  // Every face area of a program renders through these two names, so areas are written one
  // after another (the playlist holds its directory's lock for the whole run).
  const fs::path picture = program_dir / "tmp.png";
  const fs::path matrix = program_dir / "tmp.matrix";
  // A file left by an earlier, broken run would otherwise pass for this area's face.
  Remove(picture);
  Remove(matrix);

  const FaceRendererForTesting& test_renderer = RendererForTesting();
  const ConvertFaceFn renderer = BoundRenderer();
  if (!test_renderer && renderer == nullptr) {
    sdk::NoteCause(what + (Converters().chronel_loaded
                               ? ": libchronel.so lacks this face's entry point"
                               : ": libchronel.so is not loaded"));
    return WriteFault::kMedia;
  }
  FaceRecord record = BuildRecord(Wide(picture), Wide(matrix));
  if (test_renderer) {
    test_renderer(record);
  } else {
    renderer(record.data(), 1);
  }
  // Nothing the renderer returns is looked at: the two files are the only sign of success, which
  // is why old ones had to go first.
  if (!IsFile(picture) || !IsFile(matrix)) {
    sdk::NoteCause(what + ": libchronel.so drew no face");
    // One of the two may have been written without the other.
    Remove(picture);
    Remove(matrix);
    return WriteFault::kMedia;
  }

  std::string picture_digest, matrix_digest;
  if (WriteFault fault = RenameToDigest(picture, program_dir, ".png", &picture_digest);
      fault != WriteFault::kNone) {
    Remove(picture);
    Remove(matrix);
    return fault;
  }
  if (WriteFault fault = RenameToDigest(matrix, program_dir, ".matrix", &matrix_digest);
      fault != WriteFault::kNone) {
    Remove(matrix);
    return fault;
  }
  // The same string goes into the element and the upload list, so the document names the file by
  // the path it is uploaded to.
  const std::string bg_pic = "/share/" + picture_digest + ".png";
  const std::string matrix_path = "/share/" + matrix_digest + ".matrix";
  AddText(&element, "bg_pic", bg_pic);
  AddNumber(&element, "link", 1);
  AddText(&element, "matrix_path", matrix_path);
  // Both renames have succeeded and no fault can be returned from here on, so the lists get both
  // files or neither.
  lists->Add(program_dir / (picture_digest + ".png"), bg_pic);
  lists->Add(program_dir / (matrix_digest + ".matrix"), matrix_path);
  program->push_back(Element::value_type(ElementName(), std::move(element)));
  return WriteFault::kNone;
}

}  // namespace solvane::composition
