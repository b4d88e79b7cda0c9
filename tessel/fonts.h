// The font maps every conversion lays text out with: the system's fontconfig set plus the
// project's own aliases for Windows font names, loaded once per process.
#ifndef TESSEL_FONTS_H_
#define TESSEL_FONTS_H_

#include <pango/pango.h>

namespace tessel {

// Font map `i`, created on first use and kept for the life of the process; every one finds the
// same fonts through one fontconfig configuration. A Pango font map and the fonts and layouts
// made with it are not thread-safe: a conversion's threads each use one of their own, and only
// inside the conversion lock.
PangoFontMap* FontMap(int i);

// The family to ask for when a document names none.
inline constexpr const char* kDefaultFamily = "Arial";

}  // namespace tessel

#endif  // TESSEL_FONTS_H_
