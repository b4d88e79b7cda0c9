#include "tools/cardsim/config.h"

#include <charconv>
#include <cmath>
#include <exception>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "solvane/sdk/login_values.h"

namespace solvane::cardsim {

const char kCardUsage[] =
    "usage: cardsim [--config FILE] [--address A] [--id HEX32] [--name TEXT] [--type N]\n"
    "               [--key NAME=VALUE] [--key NAME=text:VALUE] [--storage NAME:TOTAL:FREE]\n"
    "               [--record FILE] [--udp-own | --udp-any | --no-udp] [--login-key HEX32]\n"
    "               [--restart-ms N] [--ftp] [--ftp-root DIR] [--status FILE] [--screen PNG]\n"
    "               [--server HOST:PORT [--heartbeat-kind N] [--heartbeat-s S]\n"
    "                [--no-heartbeat-name] [--heartbeat-byte15 N] [--heartbeat-values A,B,C]\n"
    "                [--reconnect-ms N]]\n"
    "       cardsim --fleet N --server HOST:PORT [--source A.B.C.D-A.B.C.E] [--heartbeat-s S]\n"
    "               [--config FILE] [other card flags]\n"
    "Plays one card on A (TCP 5005, UDP 6007 and 5007) until interrupted. --ftp also serves\n"
    "FTP on A port 21 (pyftpdlib) over the storages; --status FILE gets what the card plays,\n"
    "--screen PNG a picture of its screen, drawn from the delivered files on each play.\n"
    "What a storage holds takes from its FREE bytes, and its FTP upload past them is refused\n"
    "with 452, as by a full disk.\n"
    "With --server the card connects out to the host's listener instead of listening on 5005,\n"
    "heartbeats every S seconds (20; kind 64, or 48 and --no-heartbeat-name for the short\n"
    "form) and reconnects every --reconnect-ms (1000) when the connection is lost. Told of a\n"
    "relay task (4/16), it downloads what the task lists from the FTP relay into its storages\n"
    "(under --ftp-root DIR, or a temporary directory).\n"
    "--fleet plays N cards in server mode from one process, each with its own connection\n"
    "(from the --source addresses in turn; 127.0.0.1 by default), the base identifier with the\n"
    "card's number in its last four bytes, and the name card-00001, card-00002, ...; fleet\n"
    "cards refuse relay tasks (4/16, 4/20, 4/22) as unknown commands.\n";

namespace {

bool ParseNumber(const std::string& text, int64_t* value) {
  int base = 10;
  size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (!text.empty() && text[0] == '-') {
    // from_chars reads the sign itself
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data() + at, end, *value, base);
  return ec == std::errc() && ptr == end && at < text.size();
}

bool ParseHex16(const std::string& hex, std::array<uint8_t, 16>* out) {
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    if (ec != std::errc() || ptr != hex.data() + 2 * i + 2) return false;
    (*out)[i] = static_cast<uint8_t>(v);
  }
  return true;
}

KeyValue GuessKey(const std::string& text) {
  int64_t n = 0;
  if (ParseNumber(text, &n) && n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
  return text;
}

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

bool SetControllerType(const std::string& text, CardConfig* config, std::string* error) {
  int64_t n = 0;
  if (!ParseNumber(text, &n) || n < 0 || n > 0xFFFF) {
    *error = "not a 16-bit controller type: " + text;
    return false;
  }
  config->state.controller_type = static_cast<uint16_t>(n);
  return true;
}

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

bool SetHeartbeatSeconds(const std::string& text, CardConfig* config, std::string* error) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  if (ec != std::errc() || ptr != end || !(seconds >= 0.001 && seconds <= 86400)) {
    *error = "the heartbeat period is 0.001 to 86400 seconds: " + text;
    return false;
  }
  config->heartbeat_ms = static_cast<uint32_t>(std::lround(seconds * 1000));
  return true;
}

bool SetNumber(const std::string& flag, const std::string& text, int64_t max, int64_t* value,
               std::string* error) {
  if (!ParseNumber(text, value) || *value < 0 || *value > max) {
    *error = flag + " takes a number from 0 to " + std::to_string(max) + ": " + text;
    return false;
  }
  return true;
}

bool SetHeartbeatValues(const std::string& text, CardConfig* config, std::string* error) {
  std::array<uint32_t, 3> values = {};
  size_t at = 0;
  for (size_t i = 0; i < values.size(); ++i) {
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
    if (auto v = root.get_optional<uint32_t>("restart_ms")) config->restart_ms = *v;
    if (auto v = root.get_optional<bool>("udp_on_wildcard")) config->udp_on_wildcard = *v;
    if (auto v = root.get_optional<bool>("udp")) config->udp = *v;
    if (auto v = root.get_optional<bool>("ftp")) config->ftp = *v;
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
      for (const auto& [name, node] : *keys) {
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

bool ParseCardFlags(const std::vector<std::string>& args, CardConfig* config, std::string* error) {
  static const std::string kValued =
      " --config --address --id --name --type --login-key --record --key --storage --ftp-root "
      "--status --screen --restart-ms --server --heartbeat-kind --heartbeat-s --heartbeat-byte15 "
      "--heartbeat-values --reconnect-ms ";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (flag == "--udp-own") {
      config->udp_on_wildcard = false;
    } else if (flag == "--udp-any") {
      config->udp_on_wildcard = true;
    } else if (flag == "--no-udp") {
      config->udp = false;
    } else if (flag == "--ftp") {
      config->ftp = true;
    } else if (flag == "--no-heartbeat-name") {
      config->heartbeat_name = false;
    } else if (flag.find(' ') != std::string::npos ||
               kValued.find(" " + flag + " ") == std::string::npos) {
      *error = "unknown flag " + flag;
      return false;
    } else if (!value(&v)) {
      return false;
    } else if (flag == "--config") {
      if (!ReadCardJson(v, config, error)) return false;
    } else if (flag == "--address") {
      if (!SetAddress(v, config, error)) return false;
    } else if (flag == "--id") {
      if (!SetIdentifier(v, config, error)) return false;
    } else if (flag == "--name") {
      SetName(v, config);
    } else if (flag == "--type") {
      if (!SetControllerType(v, config, error)) return false;
    } else if (flag == "--login-key") {
      if (!SetLoginKey(v, config, error)) return false;
    } else if (flag == "--record") {
      config->record_file = v;
    } else if (flag == "--ftp-root") {
      config->ftp = true;
      config->ftp_root = v;
    } else if (flag == "--status") {
      config->status_file = v;
    } else if (flag == "--screen") {
      config->screen_file = v;
    } else if (flag == "--restart-ms") {
      int64_t ms = 0;
      if (!ParseNumber(v, &ms) || ms < 0 || ms > 600000) {
        *error = "--restart-ms takes a number of milliseconds (at most 600000)";
        return false;
      }
      config->restart_ms = static_cast<uint32_t>(ms);
    } else if (flag == "--server") {
      if (!SetServer(v, config, error)) return false;
    } else if (flag == "--heartbeat-s") {
      if (!SetHeartbeatSeconds(v, config, error)) return false;
    } else if (flag == "--heartbeat-values") {
      if (!SetHeartbeatValues(v, config, error)) return false;
    } else if (flag == "--heartbeat-kind" || flag == "--heartbeat-byte15" ||
               flag == "--reconnect-ms") {
      int64_t n = 0;
      const int64_t max = flag == "--heartbeat-kind"     ? 0xFFFF
                          : flag == "--heartbeat-byte15" ? 0xFF
                                                         : 600000;
      if (!SetNumber(flag, v, max, &n, error)) return false;
      if (flag == "--heartbeat-kind") config->heartbeat_kind = static_cast<uint16_t>(n);
      if (flag == "--heartbeat-byte15") config->heartbeat_header_byte15 = static_cast<uint8_t>(n);
      if (flag == "--reconnect-ms") config->reconnect_ms = static_cast<uint32_t>(n);
    } else if (flag == "--key") {
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "a key is NAME=VALUE";
        return false;
      }
      const std::string name = v.substr(0, eq), text = v.substr(eq + 1);
      if (text.rfind("text:", 0) == 0) {
        config->state.keys[name] = text.substr(5);
      } else {
        config->state.keys[name] = GuessKey(text);
      }
    } else if (flag == "--storage") {
      const size_t a = v.find(':'), b = v.find(':', a == std::string::npos ? a : a + 1);
      if (a == std::string::npos || b == std::string::npos) {
        *error = "a storage is NAME:TOTAL:FREE in bytes";
        return false;
      }
      if (!AddStorage(v.substr(0, a), v.substr(a + 1, b - a - 1), v.substr(b + 1), config, error)) {
        return false;
      }
    } else {
      *error = "unknown flag " + flag;
      return false;
    }
  }
  return true;
}

bool ParseSourceRange(const std::string& text, std::vector<platform::Ipv4>* sources) {
  const size_t dash = text.find('-');
  const auto first = platform::ParseIpv4(text.substr(0, dash));
  const auto last = dash == std::string::npos ? first : platform::ParseIpv4(text.substr(dash + 1));
  if (!first || !last) return false;
  auto number = [](const platform::Ipv4& a) {
    return uint32_t{a.bytes[0]} << 24 | uint32_t{a.bytes[1]} << 16 | uint32_t{a.bytes[2]} << 8 |
           a.bytes[3];
  };
  const uint32_t from = number(*first), to = number(*last);
  if (to < from || to - from >= kMaxSources) return false;
  sources->clear();
  for (uint64_t n = from; n <= to; ++n) {
    const uint32_t v = static_cast<uint32_t>(n);
    sources->push_back(platform::Ipv4{{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                       static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}});
  }
  return true;
}

bool ParseProgramFlags(const std::vector<std::string>& args, CardConfig* config,
                       FleetOptions* fleet, std::string* error) {
  std::vector<std::string> card_args;
  bool fleet_flags = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag != "--fleet" && flag != "--source") {
      card_args.push_back(flag);
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = flag + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    fleet_flags = true;
    if (flag == "--fleet") {
      int64_t n = 0;
      if (!ParseNumber(v, &n) || n < 1 || n > static_cast<int64_t>(kMaxFleet)) {
        *error = "--fleet takes a number of cards from 1 to " + std::to_string(kMaxFleet);
        return false;
      }
      fleet->cards = static_cast<size_t>(n);
    } else if (!ParseSourceRange(v, &fleet->sources)) {
      *error = "--source is A.B.C.D or a range A.B.C.D-A.B.C.E of at most " +
               std::to_string(kMaxSources) + " addresses: " + v;
      return false;
    }
  }
  if (!ParseCardFlags(card_args, config, error)) return false;
  if (fleet_flags && fleet->cards == 0) {
    *error = "--source goes with --fleet";
    return false;
  }
  if (fleet->cards > 0 && config->server.empty()) {
    *error = "a fleet plays cards in server mode: --fleet needs --server HOST:PORT";
    return false;
  }
  return true;
}

}  // namespace solvane::cardsim
