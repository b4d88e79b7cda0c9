// The font map every conversion lays text out with: the system's fontconfig set plus the
// project's own aliases for Windows font names, loaded once per process.
#ifndef TESSEL_FONTS_H_
#define TESSEL_FONTS_H_

#include <pango/pango.h>

namespace tessel {

// Created on first use and kept for the life of the process. Pango font maps are not
// thread-safe: callers use it inside the conversion lock only.
PangoFontMap* SharedFontMap();

// The family to ask for when a document names none.
inline constexpr const char* kDefaultFamily = "Arial";

}  // namespace tessel

#endif  // TESSEL_FONTS_H_
