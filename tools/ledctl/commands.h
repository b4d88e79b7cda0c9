// What every ledctl subcommand shares: how a command hands its work to main, and the argument
// helpers. Each family of subcommands registers itself from a file of its own.
#ifndef SOLVANE_TOOLS_LEDCTL_COMMANDS_H_
#define SOLVANE_TOOLS_LEDCTL_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "card_target.h"
#include "output.h"

namespace ledctl {

// The parsed command line: a subcommand's callback sets `action`, which main runs between
// Sdk_Init and Sdk_Release.
struct Cli {
  bool json = false;
  std::function<int(Output&)> action;
  // ledctl serve: the relay (HOST:PORT) and its user for the delivery commands of a line that
  // names none.
  std::string relay;
  std::string relay_user;
};

// A subcommand whose first argument is the card's address, stored into `ip`.
CLI::App* CardCommand(CLI::App& app, const char* name, const char* help,
                      std::shared_ptr<std::string>& ip);

std::string CardIdText(const uint8_t* id);
bool ParseCardId(const std::string& text, uint8_t* id);
std::string CardNameText(const uint8_t* name);
std::vector<int64_t> Numbers(const uint8_t* bytes, size_t n);
// Command-line text is UTF-8; the SDK's wide texts are UTF-16.
std::u16string Utf16(const std::string& utf8);
extern const CLI::Validator kCardId;

// True when the SDK can write its local documents (the schedule, the server log) into
// SOLVANE_LOG_DIR; otherwise `*error` says why not. The SDK's own failure would only say that
// the transfer did not complete.
bool LogDirectoryWritable(std::string* error);

// The documents the renderer reads, for the help texts.
extern const char kRichTextExtensions[];
// True when `path` names a document the renderer reads: .rtf (which must hold RTF), .txs, .txf
// or .grd. Any other file would give no pages at all; `*error` says why it is refused.
bool RichTextFile(const std::string& path, std::string* error);

// How a command names its card: by address (direct mode), or by identifier for a card that is
// connected to this host's listener (server mode).
enum class CardMode { kDirect, kServer };

// A subcommand whose first argument names the card: its address, or in server mode its
// identifier; `target` receives the text, which Target turns into the card.
CLI::App* TargetCommand(CLI::App& app, CardMode mode, const char* name, const char* help,
                        std::shared_ptr<std::string>& target);
CardTarget Target(CardMode mode, const std::string& text);

// The commands both modes have, each registered for one mode. The subcommands keep `cli`,
// which must outlive parsing.
// The queries and controls: info, volume, brightness, power, time-sync, screen-size and stop.
void AddCardCommands(CLI::App& app, Cli& cli, CardMode mode);
// dynamic and dynamic-remove.
void AddDynamicCommands(CLI::App& app, Cli& cli, CardMode mode);
// send, schedule and update; in server mode through an FTP relay.
void AddDeliveryCommands(CLI::App& app, Cli& cli, CardMode mode);

// The families of subcommands only direct mode has.
void AddDiscovery(CLI::App& app, Cli& cli);
void AddDeviceCommands(CLI::App& app, Cli& cli);  // AddCardCommands, direct mode, and the rest
void AddRenderCommand(CLI::App& app, Cli& cli);
void AddServeCommand(CLI::App& app, Cli& cli);

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_COMMANDS_H_
