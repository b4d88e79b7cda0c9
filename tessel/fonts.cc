#include "tessel/fonts.h"

#include <mutex>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace tessel {

// Generated from tessel/fonts/tessel-fonts.conf at build time, so the library needs no file
// lookup to find its own configuration.
extern const char kFontsConf[];

PangoFontMap* FontMap(int i) {
  static FcConfig* const config = [] {
    FcConfig* c = FcConfigCreate();
    FcConfigParseAndLoad(c, nullptr, FcTrue);  // the system configuration
    FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(kFontsConf), FcTrue);
    FcConfigBuildFonts(c);
    return c;  // kept for maps made later
  }();
  // Never destroyed, like the maps: conversions may run until the process exits.
  static std::mutex* const mu = new std::mutex;
  static auto* const maps = new std::vector<PangoFontMap*>;
  std::lock_guard lock(*mu);
  while (maps->size() <= static_cast<size_t>(i)) {
    PangoFontMap* m = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m), config);
    maps->push_back(m);
  }
  return (*maps)[static_cast<size_t>(i)];
}

}  // namespace tessel
