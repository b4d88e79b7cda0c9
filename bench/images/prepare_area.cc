// bench_prepare_area DIR WIDTH HEIGHT IMAGE...: writes one picture area of the images into DIR
// and prints its remote names in list order.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "solvane/composition/pic_area.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DIR WIDTH HEIGHT IMAGE...\n", argv[0]);
    return 2;
  }
  using namespace solvane::composition;
  PicArea area(
      {0, 0, static_cast<int16_t>(std::atoi(argv[2])), static_cast<int16_t>(std::atoi(argv[3])), 0},
      0, false);
  for (int i = 4; i < argc; ++i) {
    area.AddUnit(PicUnit(std::filesystem::path(argv[i]).u16string(), 0, 0, 5, true));
  }
  std::filesystem::create_directories(argv[1]);
  Element program;
  FileLists lists;
  if (area.Serialize(argv[1], &program, 1, &lists) != WriteFault::kNone) {
    std::fprintf(stderr, "%s\n", area.failure().c_str());
    return 1;
  }
  for (const std::string& remote : lists.remote) std::printf("%s\n", remote.c_str());
  return 0;
}
