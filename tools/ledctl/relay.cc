/*
 * Reads the relay's address and user from the command line and finds its password. The validators
 * judge typed values during parsing, RequireRelay refuses missing ones with a parse error, and
 * ResolveRelay does the final check when a Relay is needed. The password comes from the
 * environment, then from those typed earlier in this process, and last from a prompt on the
 * terminal.
 */
#include "relay.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "interruption.h"

namespace ledctl {

namespace {

constexpr char kPasswordVariable[] = "SOLVANE_RELAY_PASSWORD";
constexpr size_t kLongestCredential = 16;

bool SplitAddress(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.find(':');
  *host = text.substr(0, colon);
  *port = 21;
  if (colon != std::string::npos) {
    const std::string digits = text.substr(colon + 1);
    // At most five digits, so stoi cannot overflow; 99999 gets through to the range check below.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    *port = std::stoi(digits);
    if (*port < 1 || *port > 65535) return false;
  }
  // The CLI11 validator returns an empty string for a valid address.
  return CLI::ValidIPV4(*host).empty();
}

// Passwords typed at the prompt, by relay and user, so that `ledctl serve` asks once a session.
std::map<std::string, std::string>& Typed() {
  static std::map<std::string, std::string> typed;
  return typed;
}

std::string Key(const Relay& relay) {
  return relay.user + "@" + relay.host + ":" + std::to_string(relay.port);
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A signal may break off a write, which is then repeated; any other error ends the output
    // quietly, as a prompt is not worth failing for.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads one line from the terminal with its echo off. Waits in bounded polls, so that Ctrl-C
// ends the prompt and the echo is always given back.
bool AskOnTerminal(const std::string& prompt, std::string* answer, std::string* error) {
  const std::string none = std::string("no relay password: set ") + kPasswordVariable +
                           ", or run ledctl where it can ask on a terminal";
  // The controlling terminal is opened directly, so the prompt works with standard input or output
  // redirected.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = none;
    return false;
  }
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    *error = none;
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  // Begun before the echo goes off, so that no signal can end the program with the terminal
  // silent. It ends when the function returns, after the settings are restored, and only then is a
  // caught SIGTERM raised again.
  Interruption interruption;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    close(fd);
    *error = none;
    return false;
  }
  WriteAll(fd, prompt);
  std::string line;
  bool ok = false;
  for (;;) {
    if (interruption.caught()) {
      *error = "interrupted while asking for the relay password";
      break;
    }
    pollfd in{fd, POLLIN, 0};
    // Waits at most 100 ms, so a signal that arrives just before the poll is still noticed on the
    // next turn.
    const int ready = poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) {
      *error = none;
      break;
    }
    if (ready <= 0) continue;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input, such as Ctrl-D on an empty line, or a read error.
    if (got <= 0) {
      *error = "no relay password was typed";
      break;
    }
    // A line longer than the chunk arrives in several reads and is gathered until its newline. An
    // empty line counts as an answer.
    line.append(chunk, static_cast<size_t>(got));
    if (const size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ok = true;
      break;
    }
  }
  // Each way out of the loop comes through here, so the echo returns after an interruption or an
  // error too.
  tcsetattr(fd, TCSANOW, &saved);
  WriteAll(fd, "\n");  // the Enter the terminal did not echo
  close(fd);
  if (ok) answer->swap(line);
  return ok;
}

}  // namespace

const CLI::Validator kRelayAddress = CLI::Validator(
    [](std::string& text) {
      std::string host;
      int port = 0;
      return SplitAddress(text, &host, &port)
                 ? std::string()
                 : "the relay is HOST:PORT, HOST a dotted IPv4 address (PORT 21 when left out)";
    },
    "HOST:PORT");

const CLI::Validator kRelayUser = CLI::Validator(
    [](std::string& text) {
      return text.size() <= kLongestCredential ? std::string()
                                               : "the relay user takes at most 16 bytes";
    },
    "USER");

void AddRelayOptions(CLI::App* sub, RelayArgs& args, const std::string& default_address,
                     const std::string& default_user) {
  // The defaults are stored without passing the validators, which see only typed values; hence the
  // later checks in RequireRelay and ResolveRelay. The options write into `args`, so it must
  // outlive parsing.
  args.address = default_address;
  args.user = default_user;
  sub->add_option("--relay", args.address,
                  "the FTP relay the card downloads from, HOST:PORT (default: ledctl serve's)")
      ->check(kRelayAddress);
  sub->add_option("--relay-user", args.user,
                  "the relay's user (default: ledctl serve's); the password comes from " +
                      std::string(kPasswordVariable) + " or is asked for on the terminal")
      ->check(kRelayUser);
}

// Throws CLI11's error, so it belongs in a callback run by the parser, where main turns it into
// the usage status.
void RequireRelay(const RelayArgs& args) {
  if (args.address.empty()) {
    throw CLI::ValidationError("--relay", "give the relay, HOST:PORT, here or to ledctl serve");
  }
  if (args.user.empty()) {
    throw CLI::ValidationError("--relay-user", "give the relay's user, here or to ledctl serve");
  }
}

bool ResolveRelay(const RelayArgs& args, Relay* relay, std::string* error) {
  if (!SplitAddress(args.address, &relay->host, &relay->port) || args.user.empty()) {
    *error = "give the relay (--relay HOST:PORT) and its user (--relay-user)";
    return false;
  }
  relay->user = args.user;
  // A variable that is set wins even when it is empty.
  if (const char* variable = std::getenv(kPasswordVariable)) {
    relay->password = variable;
  } else if (auto typed = Typed().find(Key(*relay)); typed != Typed().end()) {
    relay->password = typed->second;
  } else {
    if (!AskOnTerminal("relay password for " + Key(*relay) + ": ", &relay->password, error)) {
      return false;
    }
    Typed()[Key(*relay)] = relay->password;
  }
  if (relay->password.size() > kLongestCredential) {
    // The typed password was remembered before its length was checked; dropping it lets the next
    // attempt ask again.
    ForgetRelayPassword(*relay);
    *error = "the relay password takes at most 16 bytes";
    return false;
  }
  return true;
}

void ForgetRelayPassword(const Relay& relay) { Typed().erase(Key(relay)); }

}  // namespace ledctl
