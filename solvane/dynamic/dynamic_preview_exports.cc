// KZ_RenderDynamicPreview: one page of a dynamic area as the card shows it, drawn from the
// record that goes out.
#include <cstdint>
#include <memory>
#include <string>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/composition/dynamic_page_picture.h"
#include "solvane/composition/host_object.h"
#include "solvane/dynamic/dynamic_area.h"
#include "solvane/sdk/guarded.h"
#include "solvane/sdk/last_error.h"

namespace {

using solvane::composition::HandleKind;
using solvane::composition::Handles;
using solvane::composition::PageFault;
using solvane::dynamic::DynamicArea;
using solvane::sdk::Fail;

// Works in three stages: check the plain arguments, fetch record and settings under the lock, then
// draw and save without it. Each failure returns at once through Fail with its own text.
int32_t RenderDynamicPreview(const void* handle, int32_t page_index,
                             const solvane_char16* png_path) {
  if (png_path == nullptr || *png_path == 0) {
    return Fail(RESULT_INVALID_ARGUMENT, "the PNG path is null or empty");
  }
  // A negative index must stop here, since the cast to size_t below would turn -1 into a huge page
  // number.
  if (page_index < 0) return Fail(RESULT_INVALID_ARGUMENT, "the page index must not be negative");
  std::shared_ptr<const solvane::dynamic::Bytes> record;
  solvane::dynamic::AreaSettings settings;
  {
    // The record is shared, so the drawing runs outside the handle table's lock.
    auto lock = Handles().lock();
    const DynamicArea* area = Handles().Find<DynamicArea>(handle, HandleKind::kDynamicArea);
    if (area == nullptr) return Fail(RESULT_INVALID_ARGUMENT, "the area is no live dynamic area");
    // The shared pointer keeps the record alive after the lock is released, even if the area is
    // destroyed meanwhile. The settings are copied under the same lock, so both come from one
    // state of the area.
    record = area->page(static_cast<size_t>(page_index));
    settings = area->settings();
  }
  if (record == nullptr) {
    return Fail(RESULT_INVALID_ARGUMENT, "the area has no page " + std::to_string(page_index));
  }
  solvane::composition::ScreenImage page;
  std::string error;
  const PageFault fault = solvane::composition::DrawDynamicPage(
      settings.page_kind, *record, settings.width, settings.height, &page, &error);
  if (fault != PageFault::kNone) {
    // A page that could not be drawn counts as an internal error; the other faults are put down to
    // the caller's arguments.
    return Fail(fault == PageFault::kNotDrawn ? RESULT_INTERNAL_ERROR : RESULT_INVALID_ARGUMENT,
                "dynamic preview: " + error);
  }
  // Saving comes last, so a page that fails to draw never gets as far as the file at the host's
  // path.
  if (!solvane::composition::SaveScreenPng(page, solvane::composition::LocalPath(png_path),
                                           &error)) {
    return Fail(RESULT_INTERNAL_ERROR, "dynamic preview: " + error);
  }
  return RESULT_OK;
}

}  // namespace

extern "C" {

SOLVANE_API int32_t SOLVANE_CALL KZ_RenderDynamicPreview(KZ_DynamicArea* area, int32_t page_index,
                                                         const solvane_char16* png_path) {
  return solvane::sdk::Guarded([&] { return RenderDynamicPreview(area, page_index, png_path); });
}

}  // extern "C"
