// Dynamic areas: the card parses each area document it is shown, checking every length against
// the frame, and keeps the areas by number. It reports them in its key table:
// "DynamicArea<n>" holds a JSON status of area n (kind, pages, frame, and the MD5 of the document
// it was shown), "DynamicAreas" and "SavedDynamicAreas" the numbers, comma-separated. With a
// screen file, each show and removal redraws it.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "solvane/composition/dynamic_page_picture.h"
#include "solvane/util/bytes.h"
#include "solvane/util/digest.h"
#include "tools/cardsim/handlers.h"

namespace solvane::cardsim {

namespace {

// Area documents are checked in full, recorded in the key table and, when a screen file is set,
// drawn over the picture of the played program. Show and Remove keep three things in step: the
// status key of each area, the list of shown numbers and the page data in shown_areas that
// RedrawScreen draws from. Save and DeleteSaved touch only the separate list of saved numbers.
// Every handler finishes its checks before it changes the state, so a refused request leaves the
// areas as they were.
constexpr size_t kHeaderEnd = 33;  // the 6-byte prefix and the 27-byte area header

uint16_t Le16(const Bytes& p, size_t at) { return util::GetLe16(&p[at]); }

uint32_t Le32(const Bytes& p, size_t at) { return util::GetLe32(&p[at]); }

std::set<int> NumberList(const CardState& state, const char* key) {
  // The set drops duplicates and sorts by number, so 10 follows 9 in the text written back. A
  // missing key reads as an empty list.
  std::set<int> numbers;
  auto it = state.keys.find(key);
  if (it == state.keys.end()) return numbers;
  std::stringstream in(std::get<std::string>(it->second));
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) numbers.insert(std::stoi(item));
  }
  return numbers;
}

void SetNumberList(CardState& state, const char* key, const std::set<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  // An empty set stores an empty text instead of erasing the key, so a host can still read the
  // list after the last area is gone.
  state.keys[key] = text;
}

// Walks the page records of a document of `kind`; false when any length runs off the end or
// the pages do not fill the document exactly.
bool PagesFit(const Bytes& p, uint8_t kind, uint8_t count) {
  // Kinds above 3 have no page records that are walked here, so the document must end with its
  // header, whatever count says.
  if (kind > 3) return p.size() == kHeaderEnd;
  size_t at = kHeaderEnd;
  for (unsigned page = 0; page < count; ++page) {
    const size_t fixed = kind == 0 || kind == 2 ? 21 : 19;
    const size_t length_at = kind == 0 || kind == 2 ? 17 : 15;
    // The caller has made sure of the header, and each step keeps `at` within the document, so
    // this subtraction cannot wrap. Comparing what is left, instead of adding n to `at`, also
    // keeps a huge stated length from overflowing.
    if (p.size() - at < fixed) return false;
    // Pages must be numbered 0, 1, 2 and so on, in order.
    if (Le16(p, at) != page) return false;
    const uint32_t n = Le32(p, at + length_at);
    if ((kind == 2 || kind == 3) && n != 161) return false;
    if (p.size() - at - fixed < n) return false;
    at += fixed + n;
  }
  // Bytes left after the last page fail too. One page of kind 1 with n = 100 needs exactly 33 + 19
  // + 100 = 152 bytes.
  return at == p.size();
}

Reply Show(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  const uint16_t malformed = state.unknown_command_reason;
  // The size test comes first because the two reads after it need those bytes. The stated length
  // leaves out the 6-byte prefix, so a document of 152 bytes states 146.
  if (p.size() < kHeaderEnd || Le16(p, 0) != 1 || Le32(p, 2) != p.size() - 6) {
    return Reply::Refuse(malformed);
  }
  const uint8_t number = p[6];
  const uint8_t kind = p[31];
  const uint8_t count = p[32];
  if (!PagesFit(p, kind, count)) return Reply::Refuse(malformed);
  // With every number at its widest this text is 127 characters, just what a text value holds; a
  // further field or a longer name would exceed that. The MD5 covers the whole payload, prefix
  // included.
  const nlohmann::ordered_json status = {
      {"number", number},      {"kind", kind},
      {"pages", count},        {"x", Le16(p, 7)},
      {"y", Le16(p, 9)},       {"width", Le16(p, 11)},
      {"height", Le16(p, 13)}, {"md5", util::ToHex(util::Md5Of(p))}};
  state.keys["DynamicArea" + std::to_string(number)] = status.dump();
  std::set<int> shown = NumberList(state, "DynamicAreas");
  shown.insert(number);
  SetNumberList(state, "DynamicAreas", shown);
  if (!state.screen_file.empty()) {
    // The page data stays empty for kinds above 3 and for documents without pages, and
    // RedrawScreen passes over such areas.
    CardState::ShownArea area{Le16(p, 7), Le16(p, 9), Le16(p, 11), Le16(p, 13), kind, {}};
    if (kind <= 3 && count > 0) {
      // The pages fit: the first record is its fixed part and the length it states.
      const size_t fixed = kind == 0 || kind == 2 ? 21 : 19;
      // The length is the last four bytes of the fixed part, at 17 of 21 or 15 of 19, the same
      // place PagesFit reads it.
      const size_t n = Le32(p, kHeaderEnd + fixed - 4);
      const auto first = p.begin() + static_cast<std::ptrdiff_t>(kHeaderEnd);
      area.first_page.assign(first, first + static_cast<std::ptrdiff_t>(fixed + n));
    }
    state.shown_areas[number] = std::move(area);
    RedrawScreen(state);
  }
  return Reply::Ack();
}

Reply Remove(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  std::set<int> shown = NumberList(state, "DynamicAreas");
  std::set<int> gone;
  if (p.size() == 1 && p[0] == 0xFF) {
    // A copy is needed because the loop below erases from `shown` while it walks `gone`.
    gone = shown;
  } else if (p.size() == 2 && p[0] == 1) {
    // A number that is not shown is no error: the erasures find nothing and the request is still
    // acknowledged.
    gone.insert(p[1]);
  } else {
    return Reply::Refuse(state.unknown_command_reason);
  }
  for (int n : gone) {
    shown.erase(n);
    state.keys.erase("DynamicArea" + std::to_string(n));
    state.shown_areas.erase(n);
  }
  SetNumberList(state, "DynamicAreas", shown);
  RedrawScreen(state);
  return Reply::Ack();
}

Reply Save(CardState& state, Session&, const Request& request) {
  const Bytes& p = request.payload;
  if (p.size() != 2 || p[0] != 1) return Reply::Refuse(state.unknown_command_reason);
  std::set<int> saved = NumberList(state, "SavedDynamicAreas");
  // Only the number is recorded, and the area need not be shown. Remove does not take it off this
  // list.
  saved.insert(p[1]);
  SetNumberList(state, "SavedDynamicAreas", saved);
  return Reply::Ack();
}

Reply DeleteSaved(CardState& state, Session&, const Request& request) {
  if (!request.payload.empty()) return Reply::Refuse(state.unknown_command_reason);
  SetNumberList(state, "SavedDynamicAreas", {});
  return Reply::Ack();
}

}  // namespace

void RedrawScreen(const CardState& state) {
  if (state.screen_file.empty()) return;
  // Drawing starts from a copy, so the played picture stays free of areas and a removed area
  // uncovers what lay beneath it.
  composition::ScreenImage screen = state.played_screen;
  if (screen.rgb.empty()) {
    const auto side = [&](const char* key) {
      const auto it = state.keys.find(key);
      const int32_t* v = it == state.keys.end() ? nullptr : std::get_if<int32_t>(&it->second);
      // A missing, non-integer or out-of-range side counts as 0, which ends the redraw below and
      // leaves the screen file untouched.
      return v != nullptr && *v >= 1 && *v <= composition::kMaxScreenSide ? *v : 0;
    };
    screen.width = side("ScreenWidth");
    screen.height = side("ScreenHeight");
    if (screen.width == 0 || screen.height == 0) {
      std::fprintf(stderr, "cardsim: screen: no program played and no screen size\n");
      return;
    }
    // A black screen of three bytes a pixel: 64 by 32 takes 6144 bytes.
    screen.rgb.assign(static_cast<size_t>(screen.width) * static_cast<size_t>(screen.height) * 3,
                      0);
  }
  std::string error;
  for (const auto& [number, area] : state.shown_areas) {
    if (area.first_page.empty()) continue;
    composition::ScreenImage page;
    if (composition::DrawDynamicPage(area.kind, area.first_page, area.width, area.height, &page,
                                     &error) != composition::PageFault::kNone) {
      std::fprintf(stderr, "cardsim: screen: dynamic area %d: %s\n", number, error.c_str());
      // One area that cannot be drawn is reported and left out; the others still appear.
      continue;
    }
    composition::PasteScreen(page, area.x, area.y, &screen);
  }
  // A failed save is only reported on stderr; the command that led here is acknowledged all the
  // same.
  if (!composition::SaveScreenPng(screen, state.screen_file, &error)) {
    std::fprintf(stderr, "cardsim: screen: %s\n", error.c_str());
  }
}

CARDSIM_HANDLER(0x82, 0, Access::kAfterLogin, Show);
CARDSIM_HANDLER(0x82, 1, Access::kAfterLogin, Remove);
CARDSIM_HANDLER(0x82, 4, Access::kAfterLogin, Save);
CARDSIM_HANDLER(0x82, 5, Access::kAfterLogin, DeleteSaved);

}  // namespace solvane::cardsim
