/*
 * Turns the added programs into files on disk and one playlist document that refers to them.
 * Serialize takes the directory's lock and turns exceptions into faults, while SerializeLocked
 * does the writing. Programs go first, because the playlist entry for a program quotes the digest
 * name its own Serialize has just set.
 */
#include "solvane/composition/playlist.h"

#include <exception>

namespace solvane::composition {

void Playlist::AddProgram(std::unique_ptr<Program> program, const ProgramSchedule& schedule) {
  // The size before the append is the position: the first program becomes program_0.
  // SerializeLocked counts from 0 in the same order, which keeps its paths in step with the
  // programs' directories.
  program->Place(static_cast<int32_t>(programs_.size()), schedule);
  programs_.push_back(std::move(program));
}

void Playlist::SetDeviceType(const std::string& device_type) {
  // Reaches the programs added so far; one added later keeps its own device type.
  for (const auto& program : programs_) program->SetDeviceType(device_type);
}

void Playlist::GetProgramNames(std::vector<std::string>* names) const {
  for (const auto& program : programs_) names->push_back(program->name());
}

WriteFault Playlist::Serialize(const fs::path& dir, FileLists* lists) {
  const size_t before = lists->size();
  std::unique_lock lock = LockWorkingDirectory(dir);
  WriteFault fault;
  try {
    fault = SerializeLocked(dir, lists);
  } catch (const std::exception&) {  // out of memory, or a path the library refuses
    fault = WriteFault::kDocument;
  }
  // Cuts back to the caller's own entries: with 5 before the call and 4 added before the fault, 5
  // remain. Files already written stay on disk.
  if (fault != WriteFault::kNone) lists->Truncate(before);
  return fault;
}

WriteFault Playlist::SerializeLocked(const fs::path& dir, FileLists* lists) {
  if (!MakeDirectories(dir)) return WriteFault::kDirectory;
  Element document;
  Element* root = AddChild(&document, "list");
  AddNumber(root, "sound_mode", sound_mode_);
  AddText(root, "aging_start_time", aging_start_time_);
  AddText(root, "aging_stop_time", aging_stop_time_);
  AddBool(root, "type", type_);
  AddNumber(root, "version", 2);

  int32_t index = 0;
  for (const auto& program : programs_) {
    if (WriteFault fault = program->Serialize(dir, lists); fault != WriteFault::kNone) {
      return fault;
    }
    const ProgramSchedule& s = program->schedule();
    const std::string file_name = program->document_name() + ".xml";
    Element* entry = AddChild(root, "program");
    AddNumber(entry, "play_mode", s.play_mode);
    AddNumber(entry, "play_time", s.play_time);
    AddText(entry, "aging_start_time", s.aging_start_time);
    AddText(entry, "aging_stop_time", s.aging_stop_time);
    AddText(entry, "period_ontime", s.period_on_time);
    AddText(entry, "period_offtime", s.period_off_time);
    AddNumber(entry, "play_week", s.play_week);
    AddText(entry, "name", program->name());
    // Built from the index, not from name(); both give program_N as long as programs keep the
    // order they were added in.
    AddText(entry, "program_file", "/programs/program_" + std::to_string(index) + "/" + file_name);
    AddText(entry, "bg_color", "0xff000000");
    AddText(entry, "bg_image", "");
    AddNumber(entry, "index", index);
    // A program with a period start gets priority 1, others 0.
    AddNumber(entry, "priority", s.period_on_time.empty() ? 0 : 1);
    AddText(entry, "file_name", file_name);
    ++index;
  }
  std::string digest;
  if (WriteFault fault = WriteNamedDocument(document, dir, &digest); fault != WriteFault::kNone) {
    return fault;
  }
  // Set after the write has succeeded, so a fault leaves the previous name in place.
  document_name_ = digest;
  lists->Add(dir / (digest + ".xml"), "/lists/" + digest + ".xml");
  return WriteFault::kNone;
}

}  // namespace solvane::composition
