/*
 * Turns "X,Y,W,H" and "WxH" text into integers, and --clock values into clock areas of a program.
 * The options keep the raw text, so the syntax check, the fit check and the building step each
 * parse it again. AddFaceAreas repeats the syntax check but not the fit, which a caller has to ask
 * for separately with the screen's size.
 */
#include "face_areas.h"

#include <array>
#include <charconv>

namespace ledctl {

bool ParseSize(const std::string& text, int* width, int* height) {
  const char* end = text.data() + text.size();
  auto [x, ec] = std::from_chars(text.data(), end, *width);
  if (ec != std::errc() || x == end || *x != 'x') return false;
  auto [last, ec2] = std::from_chars(x + 1, end, *height);
  return ec2 == std::errc() && last == end && *width > 0 && *height > 0;
}

bool ParseRect(const std::string& text, std::array<int32_t, 4>* rect) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < 4; ++i) {
    auto [next, ec] = std::from_chars(p, end, (*rect)[i]);
    // The first three numbers must be followed by a comma and the fourth by the end of the text,
    // so "1,2,3" and "1,2,3,4,5" both fail. "-5,0,64,32" parses: a negative corner is left to
    // FaceAreasFit.
    if (ec != std::errc() || (i < 3 && (next == end || *next != ',')) || (i == 3 && next != end)) {
      return false;
    }
    p = next + 1;
  }
  return (*rect)[2] > 0 && (*rect)[3] > 0;
}

void AddFaceAreaOptions(CLI::App* sub, FaceAreaOptions& options) {
  sub->add_option("--clock", options.clocks, "an analogue clock area at X,Y,W,H (repeatable)")
      ->type_name("X,Y,W,H");
}

bool ValidFaceAreas(const FaceAreaOptions& options, std::string* error) {
  std::array<int32_t, 4> r{};
  for (const std::string& text : options.clocks) {
    if (!ParseRect(text, &r)) {
      *error = "--clock " + text + " (expected X,Y,W,H with W and H above 0)";
      return false;
    }
  }
  return true;
}

bool FaceAreasFit(const FaceAreaOptions& options, int width, int height, std::string* error) {
  for (const std::string& text : options.clocks) {
    std::array<int32_t, 4> r{};
    if (!ParseRect(text, &r)) continue;
    // Added in 64 bits, as X and W may each be near the int32 limit. On a 128 wide screen X 100
    // with W 28 just fits, and W 29 does not.
    if (r[0] < 0 || r[1] < 0 || int64_t{r[0]} + r[2] > width || int64_t{r[1]} + r[3] > height) {
      *error = "--clock " + text + " reaches outside the " + std::to_string(width) + "x" +
               std::to_string(height) + " screen";
      return false;
    }
  }
  return true;
}

bool AddFaceAreas(const FaceAreaOptions& options, KZ_Program* program, std::string* error) {
  if (!ValidFaceAreas(options, error)) return false;
  std::vector<std::array<int32_t, 4>> clocks;
  for (const std::string& text : options.clocks) {
    std::array<int32_t, 4> r{};
    // The result can be ignored because ValidFaceAreas has already parsed the same text.
    ParseRect(text, &r);
    clocks.push_back(r);
  }
  for (const auto& r : clocks) {
    KZ_Area* clock =
        KZ_CreateClockStyleArea(r[0], r[1], r[2], r[3], 0, 0, 0, u"", u"", 0, 0, 0, 0, 0, 0, 0, 0,
                                0xFF0000u, 0x00FF00u, 0x0000FFu, 0, 0, 0, 0, 0, 0, 1);
    if (clock == nullptr) {
      *error = "--clock: out of memory";
      return false;
    }
    KZ_ProgramAddArea(program, clock);
  }
  return true;
}

}  // namespace ledctl
