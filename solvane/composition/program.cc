/*
 * Writes one program: its areas' files and a document describing them, in a directory named after
 * its position. Place has to run before Serialize, since it sets the name used for both the
 * directory and the remote path.
 */
#include "solvane/composition/program.h"

namespace solvane::composition {

void Program::Place(int32_t position, const ProgramSchedule& schedule) {
  schedule_ = schedule;
  name_ = "program_" + std::to_string(position);
  order_ = position;
}

WriteFault Program::Serialize(const fs::path& dir, FileLists* lists) {
  Element document;
  Element* root = AddChild(&document, "program");
  AddText(root, "DeviceType", device_type_);
  AddNumber(root, "w", width_);
  AddNumber(root, "h", height_);
  AddText(root, "bg_color", "0xff000000");
  AddText(root, "bg_image", "");
  AddText(root, "level", "10");
  AddText(root, "version", "2");
  AddNumber(root, "order", order_);

  // Before Place, name_ is empty and this would be `dir` itself.
  const fs::path program_dir = dir / name_;
  if (!MakeDirectories(program_dir)) return WriteFault::kDirectory;
  // Areas are numbered from 1 in the order they were added, and their elements follow that order
  // in the document.
  int z_order = 1;
  for (const auto& area : areas_) {
    if (WriteFault fault = area->Serialize(program_dir, root, z_order++, lists);
        fault != WriteFault::kNone) {
      return fault;
    }
  }
  std::string digest;
  if (WriteFault fault = WriteNamedDocument(document, program_dir, &digest);
      fault != WriteFault::kNone) {
    return fault;
  }
  document_name_ = digest;
  // The remote path repeats the local layout, program directory then digest.
  lists->Add(program_dir / (digest + ".xml"), "/programs/" + name_ + "/" + digest + ".xml");
  return WriteFault::kNone;
}

}  // namespace solvane::composition
