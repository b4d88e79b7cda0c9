// Face areas (clocks) a program-building subcommand can add from the command line:
// `--clock X,Y,W,H`, repeatable; and the rectangle and size syntax the subcommands share.
#ifndef SOLVANE_TOOLS_LEDCTL_FACE_AREAS_H_
#define SOLVANE_TOOLS_LEDCTL_FACE_AREAS_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "solvane.h"

namespace ledctl {

struct FaceAreaOptions {
  std::vector<std::string> clocks;  // each "X,Y,W,H"
};

// "X,Y,W,H": four integers, W and H above 0, nothing else.
bool ParseRect(const std::string& text, std::array<int32_t, 4>* rect);
// "WxH": two integers above 0, nothing else.
bool ParseSize(const std::string& text, int* width, int* height);

// Registers --clock on `sub`; the values land in `options`, which must outlive parsing.
void AddFaceAreaOptions(CLI::App* sub, FaceAreaOptions& options);

// True when every --clock value is a rectangle; otherwise `*error` names the first bad one.
bool ValidFaceAreas(const FaceAreaOptions& options, std::string* error);

// True when every --clock rectangle lies inside a `width` x `height` program; otherwise
// `*error` names the first that reaches outside. The values must be valid (ValidFaceAreas).
bool FaceAreasFit(const FaceAreaOptions& options, int width, int height, std::string* error);

// Adds one analogue clock per --clock to `program` (red hour, green minute, blue second hand).
// False, with `*error` naming the bad value, when a rectangle does not parse; nothing is added
// then.
bool AddFaceAreas(const FaceAreaOptions& options, KZ_Program* program, std::string* error);

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_FACE_AREAS_H_
