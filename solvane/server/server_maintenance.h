// The schedule and firmware deliveries of server mode: a task document through the relay, the
// card told and followed to the end, all on the caller's thread.
#ifndef SOLVANE_SERVER_SERVER_MAINTENANCE_H_
#define SOLVANE_SERVER_SERVER_MAINTENANCE_H_

#include <array>
#include <cstdint>

#include "solvane/server/task_document.h"

namespace solvane::server {

// 259 without the card, 266 when no time is given, 264 when the document cannot be written
// locally or put onto the relay, else the card's notification or progress outcome.
Result SwitchOnTimeThroughRelay(const uint8_t* card_id, const std::array<const char*, 8>& times,
                                const Relay& relay);

// The package and its digest into the card's misc directory. 272 for a missing file, 259
// without the card, 264 when an upload fails, else the card's outcome.
Result UpdateThroughRelay(const uint8_t* card_id, const char16_t* digest, const char16_t* package,
                          const Relay& relay);

// The paths a firmware delivery uses on the relay.
std::string UpdatePackagePath(uint32_t task_id);
std::string UpdateDigestPath(uint32_t task_id);

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_SERVER_MAINTENANCE_H_
