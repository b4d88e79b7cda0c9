// The symbol fonts documents name (Symbol, Wingdings, Webdings): their text is bytes in each
// font's own encoding, not characters. Translated to the Unicode characters their glyphs are, it
// can be drawn with any face that has them.
#ifndef TESSEL_SYMBOL_FONTS_H_
#define TESSEL_SYMBOL_FONTS_H_

#include <cstdint>
#include <string_view>

namespace tessel {

enum class SymbolFont { kNone, kSymbol, kWingdings, kWingdings2, kWingdings3, kWebdings };

// The symbol font a family name (as a document spells it, any case) is; kNone for a text font.
SymbolFont SymbolFontNamed(std::string_view family);

// The character that `code` of `font` draws: a byte 0x20-0xFF, or the same in the private range
// U+F020-U+F0FF that writers put symbol-font text into. 0 when the glyph has no known character.
uint32_t SymbolCharacter(SymbolFont font, uint32_t code);

}  // namespace tessel

#endif  // TESSEL_SYMBOL_FONTS_H_
