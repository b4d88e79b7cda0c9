// The virtual card's configuration from a small JSON file and command-line flags.
#ifndef SOLVANE_TOOLS_CARDSIM_CONFIG_H_
#define SOLVANE_TOOLS_CARDSIM_CONFIG_H_

#include <string>
#include <vector>

#include "tools/cardsim/card.h"

namespace solvane::cardsim {

// {"address": "127.0.0.2", "identifier": "<32 hex digits>", "name": "Lobby",
//  "controller_type": "0x0158", "keys": {"Volume": 5, "FirmwareVersion": {"text": "100"}},
//  "storages": [{"name": "sd", "total": 1048576, "free": 524288}], "record": "requests.jsonl",
//  "udp_on_wildcard": true, "login_key": "<32 hex digits>", "restart_ms": 1000}
// A key value that reads as a whole decimal number is an integer key; {"text": ...} or
// {"int": ...} says so explicitly. False with a message on a malformed file.
bool ReadCardJson(const std::string& path, CardConfig* config, std::string* error);

// Flags, applied in order over `config`; --config FILE reads a JSON file at that point.
bool ParseCardFlags(const std::vector<std::string>& args, CardConfig* config, std::string* error);

extern const char kCardUsage[];

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_CONFIG_H_
