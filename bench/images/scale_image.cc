// bench_scale_image SOURCE TARGET WIDTH HEIGHT: one ScaleImage, exit status 0 on success.
#include <cstdio>
#include <cstdlib>

#include "solvane/composition/image_prep.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SOURCE TARGET WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  using solvane::composition::ImageFault;
  const ImageFault fault =
      solvane::composition::ScaleImage(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (fault != ImageFault::kNone) {
    std::fprintf(stderr, "%s\n", solvane::composition::ImageFaultName(fault));
    return 1;
  }
  return 0;
}
