#include "tessel/fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace tessel {

// Generated from tessel/fonts/tessel-fonts.conf at build time, so the library needs no file
// lookup to find its own configuration.
extern const char kFontsConf[];

PangoFontMap* SharedFontMap() {
  static PangoFontMap* map = [] {
    FcConfig* config = FcConfigCreate();
    FcConfigParseAndLoad(config, nullptr, FcTrue);  // the system configuration
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontsConf), FcTrue);
    FcConfigBuildFonts(config);
    PangoFontMap* m = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m), config);
    FcConfigDestroy(config);  // the font map holds its own reference
    return m;
  }();
  return map;
}

}  // namespace tessel
