// A playlist: the programs a card plays in turn, and the root of what a delivery writes.
#ifndef SOLVANE_COMPOSITION_PLAYLIST_H_
#define SOLVANE_COMPOSITION_PLAYLIST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "solvane/composition/document.h"
#include "solvane/composition/host_object.h"
#include "solvane/composition/program.h"

namespace solvane::composition {

// Owns its programs. Used by one thread at a time.
class Playlist : public HostObject {
 public:
  // Names the program after its position and appends it.
  void AddProgram(std::unique_ptr<Program> program, const ProgramSchedule& schedule);
  void SetDeviceType(const std::string& device_type);
  void GetProgramNames(std::vector<std::string>* names) const;

  // Writes every program and the playlist document into `dir` (created when missing) and
  // appends each file to `lists`, the playlist document last. On a fault the lists are as
  // they were before the call, so no delivery sends part of the playlist. Runs for one
  // playlist at a time per directory. Repeated runs give the same names for the same content.
  virtual WriteFault Serialize(const fs::path& dir, FileLists* lists);

  const std::vector<std::unique_ptr<Program>>& programs() const { return programs_; }
  const std::string& document_name() const { return document_name_; }

 private:
  WriteFault SerializeLocked(const fs::path& dir, FileLists* lists);

  std::vector<std::unique_ptr<Program>> programs_;
  // No export changes these: every playlist document carries the initial values.
  int16_t sound_mode_ = 0;
  std::string aging_start_time_;
  std::string aging_stop_time_;
  bool type_ = false;
  std::string document_name_;
};

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_PLAYLIST_H_
