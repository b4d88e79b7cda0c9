// The virtual card's configuration from a small JSON file and command-line flags.
#ifndef SOLVANE_TOOLS_CARDSIM_CONFIG_H_
#define SOLVANE_TOOLS_CARDSIM_CONFIG_H_

#include <string>
#include <vector>

#include "tools/cardsim/card.h"

namespace CLI {
class App;
}  // namespace CLI

namespace solvane::cardsim {

// {"address": "127.0.0.2", "identifier": "<32 hex digits>", "name": "Lobby",
//  "controller_type": "0x0158", "keys": {"Volume": 5, "FirmwareVersion": {"text": "100"}},
//  "storages": [{"name": "sd", "total": 1048576, "free": 524288}], "record": "requests.jsonl",
//  "udp_on_wildcard": true, "login_key": "<32 hex digits>", "restart_ms": 1000,
//  "server": "127.0.0.1:9000", "heartbeat_kind": 48, "heartbeat_s": 0.5, "heartbeat_name": false,
//  "heartbeat_header_byte15": "0x96", "heartbeat_values": [1, 2, 3], "reconnect_ms": 1000}
// A key value that reads as a whole decimal number is an integer key; {"text": ...} or
// {"int": ...} says so explicitly. False with a message on a malformed file.
bool ReadCardJson(const std::string& path, CardConfig* config, std::string* error);

// The card's flags, each applied to `*config` as it is parsed, in order; --config FILE reads a
// JSON file at that point. `config` must outlive the parse.
void AddCardOptions(CLI::App& app, CardConfig* config);
// The same over `args` (without the program's name); false with the reason on a bad flag.
bool ParseCardFlags(const std::vector<std::string>& args, CardConfig* config, std::string* error);

// The cardsim program's fleet: N cards in server mode from one process.
struct FleetOptions {
  size_t cards = 0;                     // 0: one card, no fleet
  std::vector<platform::Ipv4> sources;  // the cards' own addresses, in turn; empty: 127.0.0.1
  bool source_given = false;
};

inline constexpr size_t kMaxFleet = 1000000;
inline constexpr size_t kMaxSources = 65536;

// "A.B.C.D" or "A.B.C.D-A.B.C.E" (inclusive, in order, at most kMaxSources addresses).
bool ParseSourceRange(const std::string& text, std::vector<platform::Ipv4>* sources);

// The program's flags: --fleet N and --source RANGE, and the card flags (AddCardOptions) for
// the one card or for the fleet's base card.
void AddProgramOptions(CLI::App& app, CardConfig* config, FleetOptions* fleet);
// What the flags must agree on once all are parsed: a fleet needs --server, --source a fleet.
bool CheckProgramFlags(const CardConfig& config, const FleetOptions& fleet, std::string* error);
// AddProgramOptions and CheckProgramFlags over `args`.
bool ParseProgramFlags(const std::vector<std::string>& args, CardConfig* config,
                       FleetOptions* fleet, std::string* error);

// The program's defaults for the keys the SDK's queries read (mode, network, screen, firmware,
// brightness, volume, power, working storage) where the configuration gives none, and a
// storage "sd" when it gives none; the ones it gives stay. Call once every flag is applied.
void AddDefaultKeys(CardConfig* config);

// What `cardsim --help` says below the options.
extern const char kCardFooter[];

}  // namespace solvane::cardsim

#endif  // SOLVANE_TOOLS_CARDSIM_CONFIG_H_
