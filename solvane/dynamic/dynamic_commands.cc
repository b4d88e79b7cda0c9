/*
 * Sends the dynamic-area commands as long commands told apart by a code. Showing an area takes two
 * steps: TakeAreaDocument turns the handle into a document, and ShowArea sends it without needing
 * the handle again.
 */
#include "solvane/dynamic/dynamic_commands.h"

#include "solvane/composition/host_object.h"

namespace solvane::dynamic {

namespace {
constexpr uint8_t kShowCode = 0;
constexpr uint8_t kRemoveCode = 1;
constexpr uint8_t kSaveCode = 4;
constexpr uint8_t kDeleteSavedCode = 5;
}  // namespace

bool TakeAreaDocument(const void* handle, AreaDocument* document) {
  return composition::WithObject<DynamicArea>(
      handle, composition::HandleKind::kDynamicArea,
      [&](DynamicArea& a) { *document = a.TakeDocument(); });
}

Result ShowArea(protocol::CLedPacket& peer, const AreaDocument& document) {
  // The pieces point into `document`, so the caller must keep it alive until this returns.
  return protocol::ExecuteGatheredLongCommand(peer, kShowCode, document.Pieces());
}

Result RemoveArea(protocol::CLedPacket& peer, int32_t area) {
  return protocol::ExecuteLongCommand(peer, kRemoveCode, RemoveAreaPayload(area));
}

Result SaveArea(protocol::CLedPacket& peer, int32_t area) {
  return protocol::ExecuteLongCommand(peer, kSaveCode, SaveAreaPayload(area));
}

Result ForgetSavedAreas(protocol::CLedPacket& peer) {
  return protocol::ExecuteLongCommand(peer, kDeleteSavedCode, {});
}

}  // namespace solvane::dynamic
