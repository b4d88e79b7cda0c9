#include <algorithm>
#include <cmath>

#include "chronel/face.h"

namespace chronel {

namespace {

// Buffer sizes the SDK copies record texts into, in UTF-16 units with the terminator.
constexpr size_t kLongBuffer = 260;
constexpr size_t kShortBuffer = 256;

int Side(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 1, kMaxSide)); }

Face Blank(const char* kind, const Record& record) {
  Face face;
  face.kind = kind;
  face.width = Side(record.Int(0));
  face.height = Side(record.Int(1));
  return face;
}

// A row of the face: segments side by side, each as wide as its share of characters.
struct Segment {
  std::string field;
  std::string text;
};

size_t Characters(const std::string& utf8) {
  return std::max<size_t>(
      1, std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Stacks the rows from top to bottom in equal heights.
void LayRows(Face& face, const std::vector<std::vector<Segment>>& rows) {
  if (rows.empty()) return;
  const int n = static_cast<int>(rows.size());
  for (int r = 0; r < n; ++r) {
    const int top = face.height * r / n;
    const int bottom = face.height * (r + 1) / n;
    size_t total = 0;
    for (const Segment& s : rows[r]) total += Characters(s.text);
    size_t before = 0;
    for (const Segment& s : rows[r]) {
      const size_t chars = Characters(s.text);
      TextItem item;
      item.field = s.field;
      item.text = s.text;
      item.box.x = static_cast<int>(face.width * before / total);
      item.box.w = static_cast<int>(face.width * (before + chars) / total) - item.box.x;
      item.box.y = top;
      item.box.h = bottom - top;
      before += chars;
      face.texts.push_back(std::move(item));
    }
  }
}

// No face shows more than this many characters of one text; laying out more would only cost
// time (a host may pass tens of thousands).
constexpr size_t kMaxDrawnCharacters = 512;

std::string Clip(std::string text) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((text[i] & 0xC0) != 0x80 && ++characters > kMaxDrawnCharacters) {
      text.resize(i);
      break;
    }
  }
  return text;
}

void AddTextRow(std::vector<std::vector<Segment>>& rows, std::string text) {
  if (!text.empty()) rows.push_back({{"", Clip(std::move(text))}});
}

}  // namespace

Face TimeFace(const Record& record) {
  Face face = Blank("time", record);
  std::vector<std::vector<Segment>> rows;
  AddTextRow(rows, record.Text(3, kOpenTextUnits));
  rows.push_back({{"time", "12:00:00"}});
  AddTextRow(rows, record.Text(14, kOpenTextUnits));
  LayRows(face, rows);
  return face;
}

Face LunarFace(const Record& record) {
  Face face = Blank("lunar", record);
  std::vector<std::vector<Segment>> rows;
  AddTextRow(rows, record.Text(3, kLongBuffer));
  rows.push_back({{"lunar_date", "甲子年正月初一"}});
  AddTextRow(rows, record.Text(14, kLongBuffer));
  LayRows(face, rows);
  return face;
}

Face CounterFace(const Record& record) {
  Face face = Blank("countdown", record);
  std::vector<std::vector<Segment>> rows;
  AddTextRow(rows, record.Text(4, kLongBuffer));
  // Each unit: its enable slot, its text slot, the field and a sample of its digits.
  const struct {
    size_t enable, text;
    const char* field;
    const char* sample;
  } units[] = {{17, 18, "days", "000"},
               {20, 21, "hours", "00"},
               {23, 24, "minutes", "00"},
               {26, 27, "seconds", "00"}};
  std::vector<Segment> counter;
  for (const auto& unit : units) {
    if (record.Int(unit.enable) == 0) continue;
    counter.push_back({unit.field, unit.sample});
    std::string label = record.Text(unit.text, kShortBuffer);
    if (!label.empty()) counter.push_back({"", Clip(std::move(label))});
  }
  if (!counter.empty()) rows.push_back(std::move(counter));
  AddTextRow(rows, record.Text(34, kLongBuffer));
  LayRows(face, rows);
  return face;
}

Face ClockFace(const Record& record) {
  Face face = Blank("clock", record);
  if (std::string font = record.Text(4, 64); !font.empty()) face.font = std::move(font);
  face.dial.shown = true;
  face.dial.cx = face.width / 2.0;
  face.dial.cy = face.height / 2.0;
  face.dial.radius = std::max(0.5, std::min(face.width, face.height) / 2.0 - 1);
  // Length (tenths of the radius), width and colour slots of the hour, minute and second hand.
  const struct {
    const char* name;
    size_t length, width, colour;
  } hands[] = {{"hour", 18, 19, 20}, {"minute", 21, 22, 23}, {"second", 24, 25, 26}};
  for (const auto& h : hands) {
    const double tenths = static_cast<double>(std::clamp<int64_t>(record.Int(h.length), 0, 10));
    const int width = static_cast<int>(std::clamp<int64_t>(record.Int(h.width), 1, 64));
    face.dial.hands.push_back({h.name, tenths / 10.0, width, record.Colour(h.colour) & 0xFFFFFF});
  }
  // The three text blocks: text slot, then left, top, width and height slots.
  const struct {
    const char* field;
    size_t text, left, top, width, height;
  } blocks[] = {{"block_a", 30, 58, 59, 64, 65},
                {"block_b", 42, 54, 55, 60, 61},
                {"block_c", 48, 56, 57, 62, 63}};
  for (const auto& b : blocks) {
    std::string text = record.Text(b.text, kOpenTextUnits);
    const int64_t w = record.Int(b.width), h = record.Int(b.height);
    if (text.empty() || w <= 0 || h <= 0) continue;
    TextItem item;
    item.text = Clip(std::move(text));
    item.box = {static_cast<int>(std::clamp<int64_t>(record.Int(b.left), -kMaxSide, kMaxSide)),
                static_cast<int>(std::clamp<int64_t>(record.Int(b.top), -kMaxSide, kMaxSide)),
                static_cast<int>(std::min<int64_t>(w, kMaxSide)),
                static_cast<int>(std::min<int64_t>(h, kMaxSide))};
    face.texts.push_back(std::move(item));
  }
  return face;
}

}  // namespace chronel
