// What a face shows: static texts, live fields the card fills in, and an analogue dial.
#ifndef CHRONEL_FACE_H_
#define CHRONEL_FACE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "chronel/record.h"

namespace chronel {

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// One text on the face. A live field (non-empty `field`) is drawn with `text` as a sample at
// a fixed moment, so the same record always gives the same picture; the card redraws its box.
struct TextItem {
  std::string field;
  std::string text;
  Box box;
  uint32_t rgb = 0xFF0000;
  double font_px = 0;  // chosen when drawn: the largest size that fits the box
};

struct Hand {
  const char* name;
  double length;  // share of the dial's radius
  int width;      // pixels
  uint32_t rgb;
};

struct Dial {
  bool shown = false;
  double cx = 0, cy = 0, radius = 0;
  std::vector<Hand> hands;
};

struct Face {
  const char* kind = "";
  int width = 1, height = 1;
  std::string font = "宋体";  // tried first; CJK and sans faces follow
  std::vector<TextItem> texts;
  Dial dial;
};

// The largest side chronel draws; a face beyond it is drawn at this size (an LED screen is
// far smaller, and a 16-bit size could otherwise ask for gigabytes).
constexpr int kMaxSide = 8192;

// One per area kind, from that kind's record.
Face TimeFace(const Record& record);
Face LunarFace(const Record& record);
Face CounterFace(const Record& record);
Face ClockFace(const Record& record);

// Slots in each kind's record.
constexpr size_t kTimeSlots = 31;
constexpr size_t kLunarSlots = 28;
constexpr size_t kCounterSlots = 44;
constexpr size_t kClockSlots = 70;

// Draws `face` into a PNG at `picture_path` and describes it at `matrix_path`. False, with
// neither file left behind, when either cannot be written whole.
bool WriteFace(Face& face, const std::string& picture_path, const std::string& matrix_path);

// The matrix text of a drawn face (font sizes chosen).
std::string MatrixText(const Face& face);

}  // namespace chronel

#endif  // CHRONEL_FACE_H_
