// One page of a dynamic area as the card shows it, at the area's size, drawn from the page's
// record as it is sent: the host's page preview and the virtual card's screen are both this
// picture. Composition draws it because the card needs it too and the dynamic library already
// builds on composition.
#ifndef SOLVANE_COMPOSITION_DYNAMIC_PAGE_PICTURE_H_
#define SOLVANE_COMPOSITION_DYNAMIC_PAGE_PICTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "solvane/composition/screen_picture.h"

namespace solvane::composition {

// What the encoded text of a text page carries.
struct TextPage {
  std::u16string font;
  int32_t size = 0;
  uint32_t colour = 0;  // 0x00BBGGRR
  std::array<bool, 5> flags = {};
  std::u16string text;  // line feeds as U+000A
  bool cut = false;     // the text went on past what the caller asked to keep
};

// Which part of an encoded text is malformed.
enum class TextFault {
  kNone,
  kHeader,     // no "{F," at the start, or no "}" closing the style
  kFont,       // a font unit that is not "0x" and four hex digits, or a bad separator
  kSize,       // not a signed decimal that fits 32 bits
  kColour,     // not six hex digits
  kFlags,      // not five ",T" or ",F"
  kCharacter,  // a text unit that is neither "0x" and four hex digits nor ",{n}"
  kStrayZero,  // a zero byte before the last
};
const char* TextFaultName(TextFault fault);

// Decodes "{F,<font units>,<size>,<rrggbb>,<5 flags>}" and the text units after it, keeping at
// most `keep_units` units of the text (the rest is still checked, never stored). The string may
// end with the zero byte that stands for the last separator. Reads no byte outside `encoded`.
TextFault DecodeText(std::span<const uint8_t> encoded, TextPage* page,
                     size_t keep_units = SIZE_MAX);

enum class PageFault {
  kNone,
  kBadSize,   // the area is empty or larger than a screen
  kBadKind,   // a kind no document lays out pages of
  kDamaged,   // the record is cut short, its text malformed, or its picture unreadable
  kNotDrawn,  // the drawing itself failed (libvips)
};

// Draws the page `record` (the whole record as the document carries it, from its page number
// on) of an area of `kind` at `width` x `height`:
// - picture (0): the PNG, JPEG or BMP the page holds, stretched to the area, over black;
// - text (1): the text in its colour on the page's background colour, from the top left,
//   wrapped at the area's width, in its font (a fontconfig substitute when that face is not
//   installed, DejaVu Sans when none is named), its size taken as the em in pixels. The five
//   style flags and the text setting byte are the card's, of unknown meaning, and not drawn;
// - references (2, 3): a labelled frame, since the card fetches that content itself.
// On a fault `*error` says why and `*page` may hold part of a drawing.
PageFault DrawDynamicPage(uint8_t kind, std::span<const uint8_t> record, int width, int height,
                          ScreenImage* page, std::string* error);

// Lays `picture` opaque over `screen` with its top left at (x, y), cut to the screen.
void PasteScreen(const ScreenImage& picture, int x, int y, ScreenImage* screen);

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_DYNAMIC_PAGE_PICTURE_H_
