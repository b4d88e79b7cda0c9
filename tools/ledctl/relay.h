// The FTP relay of server-mode deliveries as a command names it, and its password. The password
// comes from SOLVANE_RELAY_PASSWORD or from a prompt on the terminal: never from an argument,
// which the process list shows, nor from standard input, which carries `ledctl serve`'s
// commands.
#ifndef SOLVANE_TOOLS_LEDCTL_RELAY_H_
#define SOLVANE_TOOLS_LEDCTL_RELAY_H_

#include <string>

#include <CLI/CLI.hpp>

#include "card_target.h"

namespace ledctl {

// HOST:PORT or HOST (port 21), HOST dotted IPv4.
extern const CLI::Validator kRelayAddress;
// At most 16 bytes, as the card's task document holds them.
extern const CLI::Validator kRelayUser;

// What a server-mode delivery command was given.
struct RelayArgs {
  std::string address;  // HOST[:PORT]
  std::string user;
};

// Registers --relay and --relay-user on `sub`, defaulting to `default_address` and
// `default_user` (the ones given to `ledctl serve`); `args` must outlive parsing.
void AddRelayOptions(CLI::App* sub, RelayArgs& args, const std::string& default_address,
                     const std::string& default_user);
// For a subcommand's callback: throws CLI::ValidationError when the relay or its user is missing.
void RequireRelay(const RelayArgs& args);

// The relay with its password; false with `*error` saying why there is none.
bool ResolveRelay(const RelayArgs& args, Relay* relay, std::string* error);
// After the relay refused the login: a password typed at the prompt is asked for again.
void ForgetRelayPassword(const Relay& relay);

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_RELAY_H_
