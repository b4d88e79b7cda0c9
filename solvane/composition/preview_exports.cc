// KZ_RenderPreview: what a card shows at a moment of a program, drawn from the very files a
// delivery would send.
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/composition/host_object.h"
#include "solvane/composition/playlist.h"
#include "solvane/composition/screen_picture.h"
#include "solvane/sdk/guarded.h"
#include "solvane/sdk/last_error.h"

namespace {

namespace fs = std::filesystem;
using solvane::composition::FileLists;
using solvane::composition::HandleKind;
using solvane::composition::Playlist;
using solvane::composition::WriteFault;
using solvane::sdk::Fail;

// A fresh private directory for one preview's files, removed with it.
class ScratchDirectory {
 public:
  // Tries up to 16 random names. If none works, or there is no temporary directory, path_ stays
  // empty, and RenderPreview tests for that.
  ScratchDirectory() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && !ec; ++attempt) {
      fs::path candidate = base / ("solvane-preview-" + std::to_string(random()));
      // create_directory returns false without an error when the directory already exists. Such a
      // directory is not adopted, so the destructor cannot delete somebody else's files.
      if (fs::create_directory(candidate, ec) && !ec) {
        fs::permissions(candidate, fs::perms::owner_all, ec);
        path_ = std::move(candidate);
        return;
      }
      // Without this the loop condition would stop at the first failed name instead of trying
      // another.
      ec.clear();
    }
  }
  ~ScratchDirectory() {
    std::error_code ec;
    // The error_code overload reports failures without throwing filesystem errors out of a
    // destructor.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Serializes the whole playlist into a scratch directory, finds the wanted program's document
// among the listed files, and draws it with remote names mapped back to local files.
int32_t RenderPreview(const void* playlist_handle, int32_t program_index, int32_t time_ms,
                      const solvane_char16* png_path) {
  if (png_path == nullptr || *png_path == 0) {
    return Fail(RESULT_INVALID_ARGUMENT, "the PNG path is null or empty");
  }
  if (program_index < 0 || time_ms < 0) {
    return Fail(RESULT_INVALID_ARGUMENT, "the program index and the time must not be negative");
  }
  // Must outlive the drawing below, which reads the files in it; as a local it is also removed on
  // the early returns.
  ScratchDirectory scratch;
  if (scratch.path().empty()) {
    return Fail(RESULT_INTERNAL_ERROR, "no private directory could be made for the preview");
  }
  FileLists lists;
  WriteFault fault = WriteFault::kNone;
  std::string program_prefix;
  size_t programs = 0;
  // The callback copies out what later steps need, so the drawing runs after it has returned and
  // does not touch the playlist.
  const bool found = solvane::composition::WithObject<Playlist>(
      playlist_handle, HandleKind::kPlaylist, [&](Playlist& playlist) {
        programs = playlist.programs().size();
        // Leaves `fault` at kNone; the same comparison after the call turns this into an error
        // with the count in its text.
        if (static_cast<size_t>(program_index) >= programs) return;
        fault = playlist.Serialize(scratch.path(), &lists);
        // The closing slash matters: without it, program_1 would also match the files of
        // program_10.
        program_prefix = "/programs/program_" + std::to_string(program_index) + "/";
      });
  if (!found) return Fail(RESULT_INVALID_ARGUMENT, "the playlist is no live playlist");
  if (static_cast<size_t>(program_index) >= programs) {
    return Fail(RESULT_INVALID_ARGUMENT, "the playlist has " + std::to_string(programs) +
                                             " programs, no program " +
                                             std::to_string(program_index));
  }
  // The writer noted what it could not write.
  if (fault == WriteFault::kMedia) return RESULT_INVALID_ARGUMENT;
  if (fault != WriteFault::kNone) return RESULT_INTERNAL_ERROR;

  std::map<std::string, fs::path> local_of;
  fs::path document;
  for (size_t i = 0; i < lists.size(); ++i) {
    local_of[lists.remote[i]] = lists.local[i];
    // The last match wins. Program::Serialize lists its document after its areas' files, so the
    // last entry under the prefix is the document, even if an area listed something there too.
    if (lists.remote[i].rfind(program_prefix, 0) == 0) document = lists.local[i];
  }
  solvane::composition::ScreenImage screen;
  std::string error;
  const auto files = [&](const std::string& remote) {
    const auto it = local_of.find(remote);
    // An empty path stands for an unknown name; DrawScreen reports it as unreadable.
    return it == local_of.end() ? fs::path() : it->second;
  };
  // Saving is skipped when drawing fails, so `error` holds the message of the step that failed.
  if (!solvane::composition::DrawScreen(document, files, time_ms, &screen, &error) ||
      !solvane::composition::SaveScreenPng(screen, solvane::composition::LocalPath(png_path),
                                           &error)) {
    return Fail(RESULT_INTERNAL_ERROR, "preview: " + error);
  }
  return RESULT_OK;
}

}  // namespace

extern "C" {

SOLVANE_API int32_t SOLVANE_CALL KZ_RenderPreview(KZ_Playlist* playlist, int32_t program_index,
                                                  int32_t time_ms, const solvane_char16* png_path) {
  return solvane::sdk::Guarded(
      [&] { return RenderPreview(playlist, program_index, time_ms, png_path); });
}

}  // extern "C"
