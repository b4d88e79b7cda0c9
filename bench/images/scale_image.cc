// bench_scale_image SOURCE TARGET WIDTH HEIGHT [REPEAT]: ScaleImage once per process run, as the
// bench script times whole processes; with REPEAT, that many more runs in the same process after
// the first, printing the median microseconds of one of them (the in-process cost of a picture).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "solvane/composition/image_prep.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s SOURCE TARGET WIDTH HEIGHT [REPEAT]\n", argv[0]);
    return 2;
  }
  using solvane::composition::ImageFault;
  auto once = [&] {
    const ImageFault fault =
        solvane::composition::ScaleImage(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (fault != ImageFault::kNone) {
      std::fprintf(stderr, "%s\n", solvane::composition::ImageFaultName(fault));
      return false;
    }
    return true;
  };
  if (!once()) return 1;
  const int repeat = argc == 6 ? std::atoi(argv[5]) : 0;
  std::vector<double> us;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return 1;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  if (!us.empty()) {
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    std::printf("%.0f\n", us[us.size() / 2]);
  }
  return 0;
}
