// Video areas: video files played in turn, uploaded as they are under their digest names.
#ifndef SOLVANE_COMPOSITION_VIDEO_AREA_H_
#define SOLVANE_COMPOSITION_VIDEO_AREA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "solvane/composition/area.h"

namespace solvane::composition {

class VideoUnit {
 public:
  VideoUnit(std::u16string path, uint8_t scale_mode, uint8_t volume)
      : path_(std::move(path)), scale_mode_(scale_mode), volume_(volume) {}
  virtual ~VideoUnit() = default;
  VideoUnit(const VideoUnit&) = default;
  VideoUnit& operator=(const VideoUnit&) = default;

  const std::u16string& path() const { return path_; }
  uint8_t scale_mode() const { return scale_mode_; }
  uint8_t volume() const { return volume_; }

 private:
  std::u16string path_;
  uint8_t scale_mode_;
  uint8_t volume_;
};

// The name a card gives a video: the text from the last "." of the file name on, in the narrow
// code page with its case kept; empty when the name has no ".". A "." in a directory name does
// not count (it would put a directory into the card-side name).
std::string VideoExtension(std::u16string_view path);

// Writes nothing locally: each unit's own file is listed for upload to "/share/".
class VideoArea : public Area {
 public:
  using Area::Area;

  void AddUnit(VideoUnit unit) { units_.push_back(std::move(unit)); }
  const std::vector<VideoUnit>& units() const { return units_; }

  // kMedia when a unit's file is not a readable file: its digest would be that of nothing.
  WriteFault Serialize(const fs::path& program_dir, Element* program, int z_order,
                       FileLists* lists) override;

 private:
  std::vector<VideoUnit> units_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_VIDEO_AREA_H_
