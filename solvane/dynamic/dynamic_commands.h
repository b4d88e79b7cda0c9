// The four dynamic-area commands, over any logged-in peer (a direct-mode connection or a
// server-mode session).
#ifndef SOLVANE_DYNAMIC_DYNAMIC_COMMANDS_H_
#define SOLVANE_DYNAMIC_DYNAMIC_COMMANDS_H_

#include <cstdint>

#include "solvane/dynamic/dynamic_area.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::dynamic {

using protocol::Result;

// The document of the live dynamic area behind a host's handle, taken under the handle table's
// lock; it shares the pages, so the host may destroy the area meanwhile. False when it is none.
bool TakeAreaDocument(const void* handle, AreaDocument* document);

// Sends the document straight from the area's pages.
Result ShowArea(protocol::CLedPacket& peer, const AreaDocument& document);
// -1 removes every area.
Result RemoveArea(protocol::CLedPacket& peer, int32_t area);
Result SaveArea(protocol::CLedPacket& peer, int32_t area);
Result ForgetSavedAreas(protocol::CLedPacket& peer);

}  // namespace solvane::dynamic

#endif  // SOLVANE_DYNAMIC_DYNAMIC_COMMANDS_H_
