// Feeds arbitrary bytes, as a picture file a host names, to the SDK's picture preparation: a
// JPEG goes through our libjpeg reader (for a BMP target), any other accepted format through
// libvips, and the picture is redrawn at an area's size and saved as BMP, JPEG or PNG.
//
// Input: one byte choosing the target format, one each for the width and height (1 to 64),
// then the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "solvane/composition/image_prep.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace composition = solvane::composition;
  namespace fs = std::filesystem;
  using solvane::fuzz::Check;
  static const char* const kTargets[] = {"target.bmp", "target.jpg", "target.png"};
  solvane::fuzz::Reader in(data, size);
  const uint8_t format = in.Byte() % 3;
  const int32_t width = 1 + in.Byte() % 64;
  const int32_t height = 1 + in.Byte() % 64;
  const fs::path& dir = solvane::fuzz::PrivateDir::Get();
  const fs::path source = dir / "picture";
  const fs::path target = dir / kTargets[format];
  solvane::fuzz::WriteFile(source, in.Rest());

  const composition::ImageFault fault = composition::ScaleImage(source, target, width, height);
  std::error_code ec;
  if (fault == composition::ImageFault::kNone) {
    const uintmax_t written = fs::file_size(target, ec);
    Check(!ec && written > 0, "a prepared picture on disk");
    if (format == 0) {
      const uintmax_t row3 = (static_cast<uintmax_t>(width) * 3 + 3) & ~uintmax_t{3};
      const uintmax_t h = static_cast<uintmax_t>(height);
      Check(written == 54 + row3 * h || written == 54 + static_cast<uintmax_t>(width) * 4 * h,
            "a BMP of exactly the area's size");
    }
  } else {
    Check(!fs::exists(target, ec), "no target left by a failed preparation");
  }
  fs::remove(target, ec);
  fs::remove(source, ec);
  return 0;
}
