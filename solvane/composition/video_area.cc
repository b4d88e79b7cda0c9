/*
 * Adds a video area to the program document and lists its units' files for upload under names made
 * from their digests. Each file is opened once before any digest is read, so an unreadable one
 * stops the work before a unit is written. Document and upload list get the same remote name.
 */
#include "solvane/composition/video_area.h"

#include "solvane/ftp/file_digest.h"
#include "solvane/ftp/win_file.h"
#include "solvane/sdk/last_error.h"

namespace solvane::composition {

// "/a.b/clip" gives an empty result, since its dot at 2 lies before the name's start at 5;
// "Clip.tar.MP4" gives ".MP4".
std::string VideoExtension(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t name_start = slash == std::u16string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < name_start) return "";
  return ToCodePage(path.substr(dot));
}

WriteFault VideoArea::Serialize(const fs::path& /*program_dir*/, Element* program, int z_order,
                                FileLists* lists) {
  // Added before the files are checked, so a kMedia return leaves this element in the program
  // without units.
  Element* video = AddChild(program, "video");
  AddFrameAttributes(video, z_order);
  AddText(video, "path", "");
  std::vector<fs::path> locals;
  for (const VideoUnit& unit : units_) {
    locals.push_back(LocalPath(unit.path()));
    ftp::CWinFile probe;
    if (!probe.Open(locals.back(), ftp::kFileOpenSharedRead)) {
      sdk::NoteCause("video " + locals.back().string() + ": cannot read it: " + probe.error_text());
      return WriteFault::kMedia;
    }
    probe.Close();
  }
  // Videos are the largest files of a program: their digests are read side by side.
  const std::vector<std::string> digests = ftp::FileDigests(locals);
  int order = 0;
  for (size_t i = 0; i < units_.size(); ++i) {
    const VideoUnit& unit = units_[i];
    const fs::path& local = locals[i];
    const std::string remote = "/share/" + digests[i] + VideoExtension(unit.path());
    Element* element = AddChild(video, "video_unit");
    AddNumber(element, "volume", unit.volume());
    AddNumber(element, "scale_mode", unit.scale_mode());
    AddNumber(element, "play_time", 0);
    AddNumber(element, "order", order++);
    AddNumber(element, "link", 1);
    AddText(element, "file", remote);
    lists->Add(local, remote);
  }
  return WriteFault::kNone;
}

}  // namespace solvane::composition
