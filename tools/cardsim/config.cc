/*
 * Fills a CardConfig from command-line flags and JSON files, then adds the key defaults nobody
 * set. Flags and JSON share the Set* and AddStorage helpers, so both sources get the same checks
 * and error texts. CLI11 runs a flag's callback while it is parsing, writing straight into the
 * caller's config, so position on the command line decides who wins, and a failed parse leaves
 * earlier changes in place. Rules spanning several flags wait for CheckProgramFlags after the
 * parse. AddDefaultKeys belongs last, because it reads the finished state and leaves existing keys
 * alone.
 */
#include "tools/cardsim/config.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include <CLI/CLI.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "solvane/sdk/login_values.h"
#include "solvane/util/digest.h"

namespace solvane::cardsim {

// The promise that flags apply in order rests on trigger_on_parse in Valued and Flag. Nothing ties
// this text to the registered options, so change the two together.
const char kCardFooter[] =
    "Plays one card on A (TCP 5005, UDP 6007 and 5007) until SIGINT or SIGTERM. Flags apply in\n"
    "order: --config reads its file at that point, and later flags change what it set. A key\n"
    "the SDK's queries read and the configuration leaves out gets a default (see README).\n"
    "--ftp also serves FTP on A port 21 (pyftpdlib) over the storages (flash, sd, usb1, emmc);\n"
    "what a storage holds takes from its FREE bytes, and an upload past them is refused with\n"
    "452, as by a full disk.\n"
    "With --server the card connects out to the host's listener instead of listening on 5005,\n"
    "heartbeats every --heartbeat-s and reconnects every --reconnect-ms when the connection is\n"
    "lost. Told of a relay task (4/16), it downloads what the task lists from the FTP relay\n"
    "into its storages (under --ftp-root DIR, or a temporary directory).\n"
    "--fleet plays N cards in server mode from one process, each with its own connection (from\n"
    "the --source addresses in turn; 127.0.0.1 by default), the base identifier with the card's\n"
    "number in its last four bytes, and the name card-00001, card-00002, ...; fleet cards\n"
    "refuse relay tasks (4/16, 4/20, 4/22) as unknown commands.\n";

namespace {

// Accepts the whole text or nothing: decimal with an optional minus, or hexadecimal after 0x.
// Empty text, a leading plus or space, trailing characters and values beyond int64_t give false.
// On false *value may already have been written ("12a" leaves 12), so callers use it only on true.
bool ParseNumber(const std::string& text, int64_t* value) {
  int base = 10;
  size_t at = 0;
  // from_chars does not understand a 0x prefix, so it is skipped by hand. A bare "0x" fails the
  // size test, is read as decimal, stops at the x and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (!text.empty() && text[0] == '-') {
    // from_chars reads the sign itself
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data() + at, end, *value, base);
  // Comparing ptr with end is what refuses trailing characters, since from_chars itself succeeds
  // on any valid start.
  return ec == std::errc() && ptr == end && at < text.size();
}

// Reads two digits per byte, first pair into out[0], so "0a1b..." starts with 10, 27. On false the
// bytes before the bad pair have already been written to *out.
bool ParseHex16(const std::string& hex, std::array<uint8_t, 16>* out) {
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    // A pair such as "4g" parses as 4 with one character consumed, so the end of the pair has to
    // be checked as well as the error code.
    if (ec != std::errc() || ptr != hex.data() + 2 * i + 2) return false;
    (*out)[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Chooses the type of a key given without one. "255" and "0xFF" both become the integer 255, while
// "2147483648" is past int32_t and stays text, as does anything ParseNumber refuses.
KeyValue GuessKey(const std::string& text) {
  int64_t n = 0;
  if (ParseNumber(text, &n) && n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
  return text;
}

// Keeps the address twice, as text in config and as bytes in state. Both are written together,
// after the parse has succeeded, so they cannot disagree through this path.
bool SetAddress(const std::string& text, CardConfig* config, std::string* error) {
  auto a = platform::ParseIpv4(text);
  if (!a) {
    *error = "not an IPv4 address: " + text;
    return false;
  }
  config->address = text;
  config->state.address = *a;
  return true;
}

// "0x0158" and "344" store the same type. The range check comes before the cast, which would
// otherwise turn 0x10000 into 0.
bool SetControllerType(const std::string& text, CardConfig* config, std::string* error) {
  int64_t n = 0;
  if (!ParseNumber(text, &n) || n < 0 || n > 0xFFFF) {
    *error = "not a 16-bit controller type: " + text;
    return false;
  }
  config->state.controller_type = static_cast<uint16_t>(n);
  return true;
}

// Clears the field before copying, so a shorter name leaves no tail of an earlier one. Text past
// 16 bytes is cut without an error, and a name of exactly 16 bytes has no terminating zero.
void SetName(const std::string& text, CardConfig* config) {
  config->state.name = {};
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 16), config->state.name.begin());
}

bool SetIdentifier(const std::string& hex, CardConfig* config, std::string* error) {
  if (!ParseHex16(hex, &config->state.identifier)) {
    *error = "the identifier is 32 hexadecimal digits: " + hex;
    return false;
  }
  return true;
}

bool SetLoginKey(const std::string& hex, CardConfig* config, std::string* error) {
  auto values = sdk::ParseLoginKey(hex);
  if (!values) {
    *error = "the login key is 32 hexadecimal digits: " + hex;
    return false;
  }
  config->state.login_values = *values;
  return true;
}

// The parse here is a check made early enough to report against the flag. Only the text is kept,
// and AddDefaultKeys parses it again when it needs host and port.
bool SetServer(const std::string& text, CardConfig* config, std::string* error) {
  platform::Ipv4 host;
  uint16_t port = 0;
  if (!ParseServerAddress(text, &host, &port)) {
    *error = "the server is HOST:PORT with a dotted IPv4 host: " + text;
    return false;
  }
  config->server = text;
  return true;
}

// Takes fractions and stores whole milliseconds: "2.5" becomes 2500.
bool SetHeartbeatSeconds(const std::string& text, CardConfig* config, std::string* error) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  // The range is written as a negated "inside" test because from_chars accepts "nan": comparisons
  // with NaN are false, so the negation refuses it. The bounds also keep the result between 1 and
  // 86400000 ms, which fits uint32_t and is never zero.
  if (ec != std::errc() || ptr != end || !(seconds >= 0.001 && seconds <= 86400)) {
    *error = "the heartbeat period is 0.001 to 86400 seconds: " + text;
    return false;
  }
  config->heartbeat_ms = static_cast<uint32_t>(std::lround(seconds * 1000));
  return true;
}

// Range check shared by JSON members and flags; `flag` serves only the message. Callers pass the
// limit of their target field as `max`, which makes their narrowing casts lossless.
bool SetNumber(const std::string& flag, const std::string& text, int64_t max, int64_t* value,
               std::string* error) {
  if (!ParseNumber(text, value) || *value < 0 || *value > max) {
    *error = flag + " takes a number from 0 to " + std::to_string(max) + ": " + text;
    return false;
  }
  return true;
}

// Parses into a local array and stores it only when all three values are good, so a bad list
// leaves the earlier values whole.
bool SetHeartbeatValues(const std::string& text, CardConfig* config, std::string* error) {
  std::array<uint32_t, 3> values = {};
  size_t at = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // The first two fields end at a comma and the last takes the rest of the text. For "1,2,3" the
    // ends are 1, 3 and 5. With "1,2" the second search finds no comma and fails; with "1,2,3,4"
    // the last field is "3,4", which ParseNumber refuses.
    const size_t comma = i + 1 < values.size() ? text.find(',', at) : text.size();
    int64_t v = 0;
    if (comma == std::string::npos || !ParseNumber(text.substr(at, comma - at), &v) || v < 0 ||
        v > UINT32_MAX) {
      *error = "the heartbeat values are three 32-bit numbers A,B,C: " + text;
      return false;
    }
    values[i] = static_cast<uint32_t>(v);
    at = comma + 1;
  }
  config->heartbeat_values = values;
  return true;
}

// Appends without looking for an entry of the same name, so storages from --config and from
// --storage flags add up instead of replacing each other. The order matters: AddDefaultKeys takes
// its work path from the first entry.
bool AddStorage(const std::string& name, const std::string& total, const std::string& free_bytes,
                CardConfig* config, std::string* error) {
  int64_t t = 0, f = 0;
  if (name.empty() || !ParseNumber(total, &t) || !ParseNumber(free_bytes, &f) || t < 0 || f < 0) {
    *error = "a storage is NAME:TOTAL:FREE in bytes";
    return false;
  }
  config->state.storages.push_back({name, static_cast<uint64_t>(t), static_cast<uint64_t>(f)});
  return true;
}

}  // namespace

// Applies members in the fixed order below, whatever their order in the file, and leaves absent
// ones at their current value. Changes go directly into *config, so a false return can leave the
// members before the bad one applied.
bool ReadCardJson(const std::string& path, CardConfig* config, std::string* error) {
  namespace pt = boost::property_tree;
  pt::ptree root;
  try {
    pt::read_json(path, root);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  try {
    // Members with their own syntax are read as strings and given to the flag's setter. The
    // property tree keeps JSON scalars as text, so the number 344 and the string "0x0158" both
    // work for controller_type.
    if (auto v = root.get_optional<std::string>("address"); v && !SetAddress(*v, config, error)) {
      return false;
    }
    if (auto v = root.get_optional<std::string>("identifier");
        v && !SetIdentifier(*v, config, error)) {
      return false;
    }
    if (auto v = root.get_optional<std::string>("name")) SetName(*v, config);
    if (auto v = root.get_optional<std::string>("controller_type");
        v && !SetControllerType(*v, config, error)) {
      return false;
    }
    if (auto v = root.get_optional<std::string>("login_key");
        v && !SetLoginKey(*v, config, error)) {
      return false;
    }
    if (auto v = root.get_optional<std::string>("record")) config->record_file = *v;
    // get_optional yields nothing for a missing member and also for one that does not convert, so
    // in both cases the current setting stays.
    if (auto v = root.get_optional<uint32_t>("restart_ms")) config->restart_ms = *v;
    if (auto v = root.get_optional<bool>("udp_on_wildcard")) config->udp_on_wildcard = *v;
    if (auto v = root.get_optional<bool>("udp")) config->udp = *v;
    if (auto v = root.get_optional<bool>("ftp")) config->ftp = *v;
    // Sets the directory alone; the --ftp-root flag also turns ftp on, so a file that wants the
    // service says so with "ftp".
    if (auto v = root.get_optional<std::string>("ftp_root")) config->ftp_root = *v;
    if (auto v = root.get_optional<std::string>("status")) config->status_file = *v;
    if (auto v = root.get_optional<std::string>("screen")) config->screen_file = *v;
    if (auto v = root.get_optional<std::string>("server"); v && !SetServer(*v, config, error)) {
      return false;
    }
    if (auto v = root.get_optional<std::string>("heartbeat_kind")) {
      int64_t n = 0;
      if (!SetNumber("heartbeat_kind", *v, 0xFFFF, &n, error)) return false;
      config->heartbeat_kind = static_cast<uint16_t>(n);
    }
    if (auto v = root.get_optional<std::string>("heartbeat_s");
        v && !SetHeartbeatSeconds(*v, config, error)) {
      return false;
    }
    if (auto v = root.get_optional<bool>("heartbeat_name")) config->heartbeat_name = *v;
    if (auto v = root.get_optional<std::string>("heartbeat_header_byte15")) {
      int64_t n = 0;
      if (!SetNumber("heartbeat_header_byte15", *v, 0xFF, &n, error)) return false;
      config->heartbeat_header_byte15 = static_cast<uint8_t>(n);
    }
    // Array elements are children with empty names in the property tree. They are joined with
    // commas, [1, 2, 3] becoming "1,2,3", so that SetHeartbeatValues does the counting and range
    // checks for both sources.
    if (auto values = root.get_child_optional("heartbeat_values")) {
      std::string joined;
      for (const auto& [unused, node] : *values) {
        (void)unused;
        joined += (joined.empty() ? "" : ",") + node.get_value<std::string>();
      }
      if (!SetHeartbeatValues(joined, config, error)) return false;
    }
    if (auto v = root.get_optional<uint32_t>("reconnect_ms")) config->reconnect_ms = *v;
    if (auto keys = root.get_child_optional("keys")) {
      // Walks the children directly instead of looking them up by path, so a key name containing a
      // dot stays whole. Assignment replaces a value set by an earlier flag or file.
      for (const auto& [name, node] : *keys) {
        // The tree does not remember whether a scalar was quoted, so a plain "12" and 12 both
        // reach GuessKey and become integers. The object form {"text": "12"} is how a file keeps
        // digits as text.
        if (auto text = node.get_optional<std::string>("text")) {
          config->state.keys[name] = *text;
        } else if (auto number = node.get_optional<int32_t>("int")) {
          config->state.keys[name] = *number;
        } else {
          config->state.keys[name] = GuessKey(node.get_value<std::string>());
        }
      }
    }
    if (auto storages = root.get_child_optional("storages")) {
      for (const auto& [unused, node] : *storages) {
        (void)unused;
        // A missing member reads as empty text, which AddStorage refuses, so all three are
        // required.
        if (!AddStorage(node.get<std::string>("name", ""), node.get<std::string>("total", ""),
                        node.get<std::string>("free", ""), config, error)) {
          return false;
        }
      }
    }
  } catch (const std::exception& e) {
    *error = path + ": " + e.what();
    return false;
  }
  return true;
}

namespace {

// The callbacks run as each flag is parsed, in the order given, so that flags after --config
// change what its file set. A bad value stops the parse with its reason.
void Check(const std::string& flag, bool ok, const std::string& error) {
  // ValidationError derives from CLI::ParseError, which is what Parse catches; its message is the
  // flag, a colon and the reason.
  if (!ok) throw CLI::ValidationError(flag, error);
}

// Registers an option whose value `apply` takes; it returns false with `*error` set.
CLI::Option* Valued(CLI::App& app, const char* flag, const char* type, const char* help,
                    std::function<bool(const std::string&, std::string*)> apply) {
  // `apply` is captured by value because the option outlives this call. `flag` is captured as a
  // bare pointer, so it must stay valid as long as the app, as string literals do.
  // trigger_on_parse runs the callback at each occurrence, which is what lets --key and --storage
  // repeat.
  return app
      .add_option_function<std::string>(
          flag,
          [flag, apply](const std::string& v) {
            std::string error;
            Check(flag, apply(v, &error), error);
          },
          help)
      ->type_name(type)
      ->trigger_on_parse();
}

CLI::Option* Flag(CLI::App& app, const char* flag, const char* help, std::function<void()> set) {
  return app.add_flag_callback(flag, std::move(set), help)->trigger_on_parse();
}

// `set` runs only after the value has been checked against 0 to `max`, so it can cast to its
// field's type without a check of its own.
CLI::Option* Number(CLI::App& app, const char* flag, const char* help, int64_t max,
                    std::function<void(int64_t)> set) {
  return Valued(app, flag, "N", help, [flag, max, set](const std::string& v, std::string* error) {
    int64_t n = 0;
    if (!SetNumber(flag, v, max, &n, error)) return false;
    set(n);
    return true;
  });
}

}  // namespace

// The callbacks hold the raw pointer `c` and write through it during the parse, so the config must
// outlive parsing with `app`.
void AddCardOptions(CLI::App& app, CardConfig* c) {
  // Runs in the middle of the parse: "--name a --config f" lets the file's name win, and the
  // reverse order lets the flag win.
  Valued(app, "--config", "FILE", "read the card from a JSON file (see tools/cardsim/config.h)",
         [c](const std::string& v, std::string* e) { return ReadCardJson(v, c, e); });
  Valued(app, "--address", "A", "the card's IPv4 address (default 127.0.0.2)",
         [c](const std::string& v, std::string* e) { return SetAddress(v, c, e); });
  Valued(app, "--id", "HEX32", "the card identifier, 32 hexadecimal digits",
         [c](const std::string& v, std::string* e) { return SetIdentifier(v, c, e); });
  Valued(app, "--name", "TEXT", "the card's name, at most 16 bytes",
         [c](const std::string& v, std::string*) {
           SetName(v, c);
           return true;
         });
  Valued(app, "--type", "N", "the controller type (default 0x0158)",
         [c](const std::string& v, std::string* e) { return SetControllerType(v, c, e); });
  Valued(app, "--key", "NAME=VALUE",
         "set a key the card answers: a whole number is an integer, text:VALUE a text "
         "(repeatable)",
         [c](const std::string& v, std::string* e) {
           // Splits at the first '=', so the value may itself contain one. An empty name is
           // refused, while an empty value is stored as empty text.
           const size_t eq = v.find('=');
           if (eq == std::string::npos || eq == 0) {
             *e = "a key is NAME=VALUE";
             return false;
           }
           const std::string name = v.substr(0, eq), text = v.substr(eq + 1);
           // The text: prefix bypasses GuessKey: "Volume=7" stores the integer 7 and
           // "Volume=text:7" stores the string "7".
           c->state.keys[name] =
               text.rfind("text:", 0) == 0 ? KeyValue{text.substr(5)} : GuessKey(text);
           return true;
         });
  Valued(app, "--storage", "NAME:TOTAL:FREE",
         "a storage (flash, sd, usb1, emmc) and its bytes (repeatable; default sd, 256 MiB with "
         "192 MiB free)",
         [c](const std::string& v, std::string* e) {
           // For "sd:1000:400" the colons are at 2 and 7, giving "sd", "1000" and "400". A further
           // colon would land in the last part, where ParseNumber refuses it.
           const size_t a = v.find(':');
           const size_t b = a == std::string::npos ? a : v.find(':', a + 1);
           if (b == std::string::npos) {
             *e = "a storage is NAME:TOTAL:FREE in bytes";
             return false;
           }
           return AddStorage(v.substr(0, a), v.substr(a + 1, b - a - 1), v.substr(b + 1), c, e);
         });
  Valued(app, "--record", "FILE", "append every request the card receives as a JSON line",
         [c](const std::string& v, std::string*) {
           c->record_file = v;
           return true;
         });
  // Writes the same field as --udp-any, so the later of the two wins.
  Flag(app, "--udp-own", "bind discovery (UDP 6007, 5007) to the card's own address",
       [c] { c->udp_on_wildcard = false; });
  Flag(app, "--udp-any",
       "bind discovery to the wildcard address, as a card alone on its network "
       "(the default)",
       [c] { c->udp_on_wildcard = true; });
  Flag(app, "--no-udp", "no discovery at all", [c] { c->udp = false; });
  Valued(app, "--login-key", "HEX32",
         "the login values A to E, as SOLVANE_LOGIN_KEY gives them to the SDK",
         [c](const std::string& v, std::string* e) { return SetLoginKey(v, c, e); });
  Number(app, "--restart-ms", "how long the card stays away after a restart (default 1000)", 600000,
         [c](int64_t n) { c->restart_ms = static_cast<uint32_t>(n); });
  Flag(app, "--ftp", "serve FTP on the card's address, port 21, over the storages",
       [c] { c->ftp = true; });
  Valued(app, "--ftp-root", "DIR", "keep the storages under DIR (implies --ftp)",
         [c](const std::string& v, std::string*) {
           c->ftp = true;
           c->ftp_root = v;
           return true;
         });
  // The shift is done in int64_t because 1 << 40 does not fit an int.
  Number(app, "--ftp-read-limit", "the FTP service reads uploads at most this fast, in bytes/s",
         int64_t{1} << 40, [c](int64_t n) { c->ftp_read_limit = static_cast<uint64_t>(n); });
  Valued(app, "--status", "FILE",
         "write what the card plays, or why not, as JSON at every play command",
         [c](const std::string& v, std::string*) {
           c->status_file = v;
           return true;
         });
  Valued(app, "--screen", "PNG",
         "draw the card's screen from the delivered files at every play command",
         [c](const std::string& v, std::string*) {
           c->screen_file = v;
           return true;
         });
  Valued(app, "--server", "HOST:PORT", "server mode: connect out to the host's listener",
         [c](const std::string& v, std::string* e) { return SetServer(v, c, e); });
  Number(app, "--heartbeat-kind", "server mode: the heartbeat's kind, 64 or 48 (default 64)",
         0xFFFF, [c](int64_t n) { c->heartbeat_kind = static_cast<uint16_t>(n); });
  // Uses Valued instead of Number because the period may have a fraction.
  Valued(app, "--heartbeat-s", "S", "server mode: seconds between heartbeats (default 20)",
         [c](const std::string& v, std::string* e) { return SetHeartbeatSeconds(v, c, e); });
  Flag(app, "--no-heartbeat-name", "server mode: kind 48 heartbeats in the short form, no name",
       [c] { c->heartbeat_name = false; });
  Number(app, "--heartbeat-byte15", "server mode: the heartbeat header's byte 15 (default 0x96)",
         0xFF, [c](int64_t n) { c->heartbeat_header_byte15 = static_cast<uint8_t>(n); });
  Valued(app, "--heartbeat-values", "A,B,C",
         "server mode: three 32-bit values at heartbeat payload offset 24",
         [c](const std::string& v, std::string* e) { return SetHeartbeatValues(v, c, e); });
  Number(app, "--reconnect-ms", "server mode: the wait before connecting again (default 1000)",
         600000, [c](int64_t n) { c->reconnect_ms = static_cast<uint32_t>(n); });
}

namespace {

// Runs `app` over `args` (no program name); false with CLI11's message on any error.
bool Parse(CLI::App& app, const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them from the back
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  return true;
}

}  // namespace

// Takes the single-card flags alone: --fleet and --source are unknown here and fail the parse.
// Default keys are left to the caller, through AddDefaultKeys.
bool ParseCardFlags(const std::vector<std::string>& args, CardConfig* config, std::string* error) {
  CLI::App app;
  AddCardOptions(app, config);
  return Parse(app, args, error);
}

bool ParseSourceRange(const std::string& text, std::vector<platform::Ipv4>* sources) {
  const size_t dash = text.find('-');
  const auto first = platform::ParseIpv4(text.substr(0, dash));
  // Without a dash the range starts and ends at the same address.
  const auto last = dash == std::string::npos ? first : platform::ParseIpv4(text.substr(dash + 1));
  if (!first || !last) return false;
  auto number = [](const platform::Ipv4& a) {
    // Each byte is widened before shifting; a byte promoted to plain int could overflow when
    // shifted by 24.
    return uint32_t{a.bytes[0]} << 24 | uint32_t{a.bytes[1]} << 16 | uint32_t{a.bytes[2]} << 8 |
           a.bytes[3];
  };
  const uint32_t from = number(*first), to = number(*last);
  // The order test must come first, because the unsigned difference would wrap for a reversed
  // range. The range holds to - from + 1 addresses, so >= allows exactly kMaxSources of them.
  if (to < from || to - from >= kMaxSources) return false;
  // Cleared only once the range is known to be good: a repeated --source replaces the earlier
  // list, and a bad one leaves it untouched.
  sources->clear();
  for (uint64_t n = from; n <= to; ++n) {
    const uint32_t v = static_cast<uint32_t>(n);
    sources->push_back(platform::Ipv4{{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                       static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}});
  }
  return true;
}

void AddProgramOptions(CLI::App& app, CardConfig* config, FleetOptions* fleet) {
  AddCardOptions(app, config);
  Valued(app, "--fleet", "N", "play N cards in server mode from one process (needs --server)",
         [fleet](const std::string& v, std::string* error) {
           int64_t n = 0;
           // Zero is refused because CheckProgramFlags reads cards == 0 as no fleet requested.
           if (!ParseNumber(v, &n) || n < 1 || n > static_cast<int64_t>(kMaxFleet)) {
             *error = "--fleet takes a number of cards from 1 to " + std::to_string(kMaxFleet);
             return false;
           }
           fleet->cards = static_cast<size_t>(n);
           return true;
         });
  Valued(app, "--source", "A.B.C.D[-A.B.C.E]", "the fleet's own addresses, used in turn",
         [fleet](const std::string& v, std::string* error) {
           if (!ParseSourceRange(v, &fleet->sources)) {
             *error = "--source is A.B.C.D or a range A.B.C.D-A.B.C.E of at most " +
                      std::to_string(kMaxSources) + " addresses: " + v;
             return false;
           }
           // Records that the flag was used, since CheckProgramFlags cannot tell that from the
           // list of sources alone.
           fleet->source_given = true;
           return true;
         });
}

// Checks combinations after the whole parse, because --source may come before --fleet, and the
// server may come from a later flag or a file.
bool CheckProgramFlags(const CardConfig& config, const FleetOptions& fleet, std::string* error) {
  if (fleet.source_given && fleet.cards == 0) {
    *error = "--source goes with --fleet";
    return false;
  }
  if (fleet.cards > 0 && config.server.empty()) {
    *error = "a fleet plays cards in server mode: --fleet needs --server HOST:PORT";
    return false;
  }
  return true;
}

bool ParseProgramFlags(const std::vector<std::string>& args, CardConfig* config,
                       FleetOptions* fleet, std::string* error) {
  CLI::App app;
  AddProgramOptions(app, config, fleet);
  // The short circuit keeps the parse error from being replaced by a complaint about a half-filled
  // configuration.
  return Parse(app, args, error) && CheckProgramFlags(*config, *fleet, error);
}

// Call it once the configuration is final: keys added here are copies of the state, and a second
// call would not refresh them.
void AddDefaultKeys(CardConfig* config) {
  CardState& state = config->state;
  // Has to happen before the table below, which takes front() of the list for work_path_at. The
  // sizes are 268435456 bytes in total and 201326592 free.
  if (state.storages.empty()) state.storages.push_back({"sd", 256u << 20, 192u << 20});
  platform::Ipv4 server_host;
  uint16_t server_port = 0;
  // Server mode needs a server text that parses; the same call fills the host and port that the
  // table reports.
  const bool server_mode =
      !config->server.empty() && ParseServerAddress(config->server, &server_host, &server_port);
  platform::Ipv4 address = state.address;
  // Falls back to the textual address when state.address is unset, as it can be when SetAddress
  // never ran.
  if (address.IsAny()) {
    if (auto a = platform::ParseIpv4(config->address)) address = *a;
  }
  // What a card fresh from the factory answers: direct mode, a static address, the screen on
  // at full brightness, and the first storage to work from.
  const std::pair<const char*, KeyValue> defaults[] = {
      {"Client_mode", int32_t{server_mode ? 1 : 0}},
      {"ServerIPAddress", platform::FormatIpv4(server_host)},
      {"ServerPort", int32_t{server_port}},
      {"ConnectMode", int32_t{state.address_mode}},
      {"IPAddress", platform::FormatIpv4(address)},
      {"SubNetMask", platform::FormatIpv4(state.netmask)},
      {"GateWay", platform::FormatIpv4(state.gateway)},
      {"ControllerID", util::ToHex(state.identifier)},
      {"ControllerType", int32_t{state.controller_type}},
      {"ScreenWidth", int32_t{256}},
      {"ScreenHeight", int32_t{128}},
      {"FirmwareTime", std::string("2026-01-01 00:00")},
      {"FirmwareVersion", std::string("cardsim")},
      {"BrightnessAdjMode", int32_t{0}},
      {"CurrentBrigtness", int32_t{255}},
      {"Volume", int32_t{5}},
      {"OnOffStatus", int32_t{1}},
      {"work_path_at", state.storages.front().name},
  };
  // emplace does nothing for a key that exists, so a configured Volume of 9 survives the default
  // of 5. Plain assignment would overwrite the user's keys.
  for (const auto& [name, value] : defaults) state.keys.emplace(name, value);
  // Adds HalfHourValue0 to HalfHourValue47, each 255 unless the configuration already set that
  // one.
  for (int i = 0; i < 48; ++i) state.keys.emplace("HalfHourValue" + std::to_string(i), 255);
}

}  // namespace solvane::cardsim
