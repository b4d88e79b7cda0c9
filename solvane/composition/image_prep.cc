#include "solvane/composition/image_prep.h"

#include <mutex>
#include <string>

#include <vips/vips.h>

#include "solvane/platform/trace.h"

namespace solvane::composition {

namespace {

// libvips reports warnings (a truncated file, an odd header) through GLib logging, which would
// print to the host's standard error: they go to the trace instead.
void ToTrace(const char* domain, GLogLevelFlags /*level*/, const char* message, void* /*data*/) {
  platform::Trace(std::string(domain != nullptr ? domain : "vips") + ": " +
                  (message != nullptr ? message : ""));
}

bool StartOnce() {
  g_log_set_handler(
      "VIPS",
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      ToTrace, nullptr);
  if (vips_init("solvane") != 0) {
    platform::Trace(std::string("vips: cannot start: ") + vips_error_buffer());
    vips_error_clear();
    return false;
  }
  vips_cache_set_max(0);
  vips_leak_set(FALSE);
  return true;
}

}  // namespace

bool StartImaging() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = StartOnce(); });
  return started;
}

}  // namespace solvane::composition
