// A program: a screen-sized page of areas, written as one program document.
#ifndef SOLVANE_COMPOSITION_PROGRAM_H_
#define SOLVANE_COMPOSITION_PROGRAM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "solvane/composition/area.h"
#include "solvane/composition/document.h"
#include "solvane/composition/host_object.h"

namespace solvane::composition {

// When and how a playlist plays the program; the texts are narrow, passed through unchanged.
struct ProgramSchedule {
  uint8_t play_mode = 0;
  uint32_t play_time = 0;
  std::string aging_start_time, aging_stop_time, period_on_time, period_off_time;
  uint8_t play_week = 0;
};

// Owns its areas. Owned by its playlist once added; used by one thread at a time.
class Program : public HostObject {
 public:
  Program(int16_t width, int16_t height) : width_(width), height_(height) {}

  void AddArea(std::unique_ptr<Area> area) { areas_.push_back(std::move(area)); }
  // Set by the playlist that takes the program at `position`.
  void Place(int32_t position, const ProgramSchedule& schedule);
  void SetDeviceType(std::string device_type) { device_type_ = std::move(device_type); }

  // Writes the areas' media and the program document into `dir` / name(), appending each file
  // to `lists`; document_name() is the document's digest afterwards. On a fault the lists may
  // hold part of the program: the playlist drops it.
  virtual WriteFault Serialize(const fs::path& dir, FileLists* lists);

  const std::vector<std::unique_ptr<Area>>& areas() const { return areas_; }
  int16_t width() const { return width_; }
  int16_t height() const { return height_; }
  const ProgramSchedule& schedule() const { return schedule_; }
  const std::string& device_type() const { return device_type_; }
  const std::string& name() const { return name_; }
  const std::string& document_name() const { return document_name_; }
  int32_t order() const { return order_; }

 private:
  std::vector<std::unique_ptr<Area>> areas_;
  int16_t width_;
  int16_t height_;
  ProgramSchedule schedule_;
  std::string device_type_;
  std::string name_;  // "program_" + position; also its directory
  std::string document_name_;
  int32_t order_ = 0;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_PROGRAM_H_
