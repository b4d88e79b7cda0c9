// Picture areas: image files and text or rich-text documents shown one picture after another,
// each picture prepared at the area's exact size and named after its content digest.
#ifndef SOLVANE_COMPOSITION_PIC_AREA_H_
#define SOLVANE_COMPOSITION_PIC_AREA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "solvane/composition/area.h"

namespace solvane::composition {

class PicUnit {
 public:
  PicUnit(std::u16string path, uint8_t effect, uint8_t speed, uint16_t stay_time, bool image)
      : path_(std::move(path)),
        effect_(effect),
        speed_(speed),
        stay_time_(stay_time),
        image_(image) {}
  virtual ~PicUnit() = default;
  PicUnit(const PicUnit&) = default;
  PicUnit& operator=(const PicUnit&) = default;

  const std::u16string& path() const { return path_; }
  uint8_t effect() const { return effect_; }
  uint8_t speed() const { return speed_; }
  uint16_t stay_time() const { return stay_time_; }
  bool image() const { return image_; }  // false: a text unit, rendered page by page

 private:
  std::u16string path_;
  uint8_t effect_;
  uint8_t speed_;
  uint16_t stay_time_;
  bool image_;
};

// Text units go through libtessel.so (Converters()); image units through ScaleImage, on all
// cores at once. Used by one thread at a time.
class PicArea : public Area {
 public:
  // Window type 3 shows PNG pages of text units; image units are BMP in every area.
  PicArea(const AreaFrame& frame, uint8_t window_type, bool reserved)
      : Area(frame), window_type_(window_type), reserved_(reserved) {}

  void AddUnit(PicUnit unit) { units_.push_back(std::move(unit)); }
  const std::vector<PicUnit>& units() const { return units_; }
  uint8_t window_type() const { return window_type_; }

  // Appends a "picture" element with one "pic_unit" per prepared picture, orders running
  // across units, and lists each picture for "/share/". kMedia when a picture cannot be
  // prepared or a text unit's converter is missing, kRename when a rendered page is missing;
  // failure() then names the unit's file and why. A document that renders to no pages, or
  // whose conversion fails, adds nothing.
  WriteFault Serialize(const fs::path& program_dir, Element* program, int z_order,
                       FileLists* lists) override;

  // Why the last Serialize failed, naming the file concerned; empty after a success.
  const std::string& failure() const { return failure_; }

 private:
  struct Picture;
  WriteFault RenderText(const PicUnit& unit, const fs::path& dir, std::vector<Picture>* pages);
  WriteFault PrepareImages(const fs::path& dir, const std::vector<size_t>& image_units,
                           std::vector<std::string>* digests, std::string* failure) const;

  uint8_t window_type_;
  bool reserved_;  // stored, never read
  std::vector<PicUnit> units_;
  std::string failure_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_PIC_AREA_H_
