#include "tools/cardsim/config.h"

#include <charconv>
#include <exception>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "solvane/sdk/login_values.h"

namespace solvane::cardsim {

const char kCardUsage[] =
    "usage: cardsim [--config FILE] [--address A] [--id HEX32] [--name TEXT] [--type N]\n"
    "               [--key NAME=VALUE] [--key NAME=text:VALUE] [--storage NAME:TOTAL:FREE]\n"
    "               [--record FILE] [--udp-own | --udp-any | --no-udp] [--login-key HEX32]\n"
    "               [--restart-ms N] [--ftp] [--ftp-root DIR] [--status FILE]\n"
    "Plays one card on A (TCP 5005, UDP 6007 and 5007) until interrupted. --ftp also serves\n"
    "FTP on A port 21 (pyftpdlib) over the storages; --status FILE gets what the card plays.\n";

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
      "--status --restart-ms ";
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
    } else if (flag == "--restart-ms") {
      int64_t ms = 0;
      if (!ParseNumber(v, &ms) || ms < 0 || ms > 600000) {
        *error = "--restart-ms takes a number of milliseconds (at most 600000)";
        return false;
      }
      config->restart_ms = static_cast<uint32_t>(ms);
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

}  // namespace solvane::cardsim
