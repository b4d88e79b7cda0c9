// ledctl: pushing text and picture pages into a dynamic area of a card, and removing areas.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "solvane.h"

#include "card_target.h"
#include "commands.h"

namespace ledctl {

namespace {

// The parser writes into these fields after the command is registered, and PushArea reads them
// later still, so the struct is held by a shared_ptr that both lambdas capture.
struct DynamicOptions {
  std::vector<int> area;  // N, X, Y, W, H
  std::vector<std::string> texts;
  std::vector<std::string> images;
  std::string font = "SimSun";
  int size = 16;
  std::string color = "ffffff";
};

// RRGGBB as people write it; the SDK takes 0x00BBGGRR.
std::optional<uint32_t> Colour(const std::string& text) {
  // Six hex digits and nothing else, so stoul below can neither throw nor accept a sign, a space
  // or an "0x" prefix.
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  const uint32_t rgb = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  // Swaps the outer bytes and leaves green in place: "112233" is 0x112233 and comes out as
  // 0x332211.
  return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

// Builds the area page by page, sends it, and releases it on the failure path as well as after the
// update. Expects the five numbers in `area`, which the required --area option guarantees, as they
// are indexed unchecked.
int PushArea(const CardTarget& card, const DynamicOptions& o, Output& out) {
  const bool text = !o.texts.empty();
  const std::optional<uint32_t> colour = Colour(o.color);
  if (!colour) return out.Refuse("dynamic", "--color is RRGGBB: " + o.color);
  // The card's screen is not asked for: a dynamic area is pushed often, and a query would double
  // the connections. What can be checked without it is.
  if (o.area[0] < 0 || o.area[0] > 255) return out.Refuse("dynamic", "the area number is 0 to 255");
  // The sums are made in 64 bits because X and W can each be near the int limit. X 65500 with W 35
  // ends at 65535 and passes; W 36 is refused.
  if (o.area[1] < 0 || o.area[2] < 0 || o.area[3] <= 0 || o.area[4] <= 0 ||
      o.area[1] + int64_t{o.area[3]} > 0xFFFF || o.area[2] + int64_t{o.area[4]} > 0xFFFF) {
    return out.Refuse("dynamic",
                      "--area N,X,Y,W,H takes X and Y from 0, W and H above 0, within "
                      "65535 pixels");
  }
  KZ_DynamicArea* area = KZ_CreateDynamicArea(o.area[0], o.area[1], o.area[2], o.area[3], o.area[4],
                                              0, 0, 0, 0, 0, 0, text ? 1 : 0, 0);
  int32_t pages = 0;
  bool ok = area != nullptr;
  std::string unread;  // the picture that could not be read
  for (const std::string& t : o.texts) {
    if (!ok) break;
    const std::u16string content = Utf16(t), font = Utf16(o.font);
    // `pages` is both the index of the next page and the count reported at the end, so it rises
    // only once the SDK has accepted the page.
    ok = KZ_DynamicAreaAddStrPage(area, pages, 0, 0, 0, 0, 0, 0, 0, 0, 0, content.c_str(), *colour,
                                  font.c_str(), o.size) != 0;
    pages += ok ? 1 : 0;
  }
  for (const std::string& path : o.images) {
    if (!ok) break;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    // A file that did not open leaves the stream failed without end of file; an empty file gives
    // no data. Both count as unreadable.
    if ((!in.good() && !in.eof()) || data.empty()) {
      unread = path;
      ok = false;
      break;
    }
    ok = ok && KZ_DynamicAreaAddPicPage(area, pages, 0, 0, "ledctl",
                                        static_cast<int32_t>(data.size()), data.data()) != 0;
    pages += ok ? 1 : 0;
  }
  // An unreadable picture is the caller's mistake and gets the usage status; a refusal by the SDK
  // gets the failure status. Finish is always handed a non-empty detail here.
  if (!ok) {
    KZ_DestroyDynamic(area);
    if (!unread.empty()) return out.Refuse("dynamic", "cannot read the picture " + unread);
    const std::string cause = LastCause();
    return out.Finish(RESULT_INVALID_ARGUMENT, "dynamic",
                      cause.empty() ? "the SDK refused the area or a page" : cause);
  }
  const int32_t r = card.UpdateDynamicArea(area);
  KZ_DestroyDynamic(area);
  if (r == RESULT_OK) {
    out.Add("area", int64_t{o.area[0]});
    out.Add("pages", int64_t{pages});
  }
  return out.Finish(r, "dynamic");
}

}  // namespace

// The callbacks run while the command line is parsed, so they only check values and store an
// action; main runs that action after Sdk_Init.
void AddDynamicCommands(CLI::App& app, Cli& cli, CardMode mode) {
  std::shared_ptr<std::string> card;
  {
    auto* sub = TargetCommand(app, mode, "dynamic",
                              "show text pages (--text) or picture pages (--image) in a dynamic "
                              "area of the card's screen",
                              card);
    auto o = std::make_shared<DynamicOptions>();
    sub->add_option("--area", o->area, "the area: number, x, y, width, height")
        ->required()
        ->expected(5)
        ->delimiter(',');
    auto* text = sub->add_option("--text", o->texts, "a text page (repeat for more pages)");
    auto* image = sub->add_option("--image", o->images, "a picture page from a file (repeatable)");
    text->excludes(image);
    sub->add_option("--font", o->font, "the text's font")->capture_default_str();
    sub->add_option("--size", o->size, "the text's size")->capture_default_str();
    sub->add_option("--color", o->color, "the text's colour, RRGGBB")->capture_default_str();
    sub->callback([&cli, mode, card, o] {
      // Neither option can be marked required, since either one alone is enough.
      if (o->texts.empty() && o->images.empty()) {
        throw CLI::ValidationError("dynamic", "give at least one --text or --image page");
      }
      cli.action = [mode, card, o](Output& out) { return PushArea(Target(mode, *card), *o, out); };
    });
  }
  {
    auto* sub = TargetCommand(app, mode, "dynamic-remove", "remove one dynamic area, or all", card);
    auto which = std::make_shared<std::string>();
    sub->add_option("AREA", *which, "the area's number, or all")->required();
    sub->callback([&cli, mode, card, which] {
      // -1 asks for every area and remains only when the word was "all".
      int32_t number = -1;
      if (*which != "all") {
        try {
          number = std::stoi(*which);
        } catch (const std::exception&) {
          throw CLI::ValidationError("AREA", "a number from 0 to 255, or all");
        }
        // Also keeps a typed -1 from being taken for "all".
        if (number < 0 || number > 255) throw CLI::ValidationError("AREA", "0 to 255, or all");
      }
      cli.action = [mode, card, number](Output& out) {
        return out.Finish(Target(mode, *card).RemoveDynamicArea(number), "dynamic-remove");
      };
    });
  }
}

}  // namespace ledctl
