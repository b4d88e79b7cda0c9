// ledctl: find, query and control LED display controller cards from the command line.
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "solvane.h"

#include "output.h"

namespace ledctl {
namespace {

std::string CardIdText(const uint8_t* id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0xF];
  }
  return text;
}

bool ParseCardId(const std::string& text, uint8_t* id) {
  if (text.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return false;
    id[i] = static_cast<uint8_t>(value);
  }
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Card names are zero-padded bytes; show them up to the first zero.
std::string CardNameText(const uint8_t* name) {
  return std::string(reinterpret_cast<const char*>(name),
                     strnlen(reinterpret_cast<const char*>(name), 16));
}

std::vector<int64_t> Numbers(const uint8_t* bytes, size_t n) {
  return std::vector<int64_t>(bytes, bytes + n);
}

const CLI::Validator kCardId = CLI::Validator(
    [](std::string& text) {
      uint8_t id[16];
      return ParseCardId(text, id) ? std::string() : "a card identifier is 32 hexadecimal digits";
    },
    "CARD_ID");

struct Cli {
  bool json = false;
  std::function<int(Output&)> action;
};

void AddDiscovery(CLI::App& app, Cli& cli) {
  auto* search = app.add_subcommand("search", "list the cards that answer a broadcast search");
  auto seconds = std::make_shared<int>(3);
  search->add_option("--seconds", *seconds, "how long to wait for answers")->capture_default_str();
  auto capacity = std::make_shared<int>(256);
  search->add_option("--max", *capacity, "list at most this many cards")->capture_default_str();
  search->callback([&cli, seconds, capacity] {
    cli.action = [seconds, capacity](Output& out) {
      std::vector<CardSearchEntry> entries(static_cast<size_t>(std::max(*capacity, 1)));
      int32_t n = Net_SearchCardsEx(entries.data(), *capacity, *seconds);
      out.StartRows();
      for (int32_t i = 0; i < n; ++i) {
        out.AddRow({{"id", CardIdText(entries[i].card_id)},
                    {"name", CardNameText(entries[i].card_name)},
                    {"ip", std::string(entries[i].ip)}});
      }
      out.Add("found", int64_t{n});
      return out.Finish(RESULT_OK, "search");
    };
  });

  auto* ip = app.add_subcommand("ip", "the address the card with this identifier answers from");
  auto id = std::make_shared<std::string>();
  ip->add_option("CARD_ID", *id, "the card identifier, 32 hexadecimal digits")
      ->required()
      ->check(kCardId);
  ip->callback([&cli, id] {
    cli.action = [id](Output& out) {
      uint8_t card[16];
      ParseCardId(*id, card);
      char address[16] = {};
      int32_t r = Net_GetIp(card, address);
      if (r == RESULT_OK) out.Add("ip", std::string(address));
      return out.Finish(r, "ip");
    };
  });

  auto* set_ip = app.add_subcommand(
      "set-ip", "give a static address to one card (--id) or to whichever card hears it");
  auto address = std::make_shared<std::string>();
  auto mask = std::make_shared<std::string>();
  auto gateway = std::make_shared<std::string>();
  auto target = std::make_shared<std::string>();
  set_ip->add_option("IP", *address, "the new address")->required();
  set_ip->add_option("MASK", *mask, "the subnet mask")->required();
  set_ip->add_option("GATEWAY", *gateway, "the default gateway")->required();
  set_ip->add_option("--id", *target, "only the card with this identifier")->check(kCardId);
  set_ip->callback([&cli, address, mask, gateway, target] {
    cli.action = [=](Output& out) {
      int32_t r;
      if (target->empty()) {
        r = _Net_SetAnyStaticip(address->c_str(), mask->c_str(), gateway->c_str());
      } else {
        uint8_t card[16];
        ParseCardId(*target, card);
        r = Net_SetStaticip(card, address->c_str(), mask->c_str(), gateway->c_str());
      }
      return out.Finish(r, "set-ip");
    };
  });

  auto* autoip = app.add_subcommand(
      "autoip", "let one card (--id) or whichever card hears it take an automatic address");
  auto auto_target = std::make_shared<std::string>();
  autoip->add_option("--id", *auto_target, "only the card with this identifier")->check(kCardId);
  autoip->callback([&cli, auto_target] {
    cli.action = [auto_target](Output& out) {
      int32_t r;
      if (auto_target->empty()) {
        r = _Net_SetAnyAutoip();
      } else {
        uint8_t card[16];
        ParseCardId(*auto_target, card);
        r = Net_SetAutoip(card);
      }
      return out.Finish(r, "autoip");
    };
  });
}

// Adds a subcommand that takes the card's address first.
CLI::App* CardCommand(CLI::App& app, const char* name, const char* help,
                      std::shared_ptr<std::string>& ip) {
  auto* sub = app.add_subcommand(name, help);
  ip = std::make_shared<std::string>();
  sub->add_option("IP", *ip, "the card's address")->required();
  return sub;
}

int Info(const std::string& ip, Output& out) {
  uint8_t client_mode = 0;
  char server[128] = {};
  uint16_t server_port = 0;
  int32_t r = Net_GetModeinfo(ip.c_str(), &client_mode, server, &server_port);
  if (r != RESULT_OK) return out.Finish(r, "info (mode)");
  out.Add("client_mode", int64_t{client_mode});
  if (client_mode == 1) {
    out.Add("server_ip", std::string(server));
    out.Add("server_port", int64_t{server_port});
  }
  uint8_t id[16] = {};
  char card_ip[128] = {}, mask[128] = {}, gateway[128] = {};
  uint8_t address_mode = 0;
  r = Net_GetNetinfo(ip.c_str(), id, card_ip, mask, gateway, &address_mode);
  if (r != RESULT_OK) return out.Finish(r, "info (network)");
  out.Add("id", CardIdText(id));
  out.Add("ip", std::string(card_ip));
  out.Add("mask", std::string(mask));
  out.Add("gateway", std::string(gateway));
  out.Add("address_mode", int64_t{address_mode});
  uint16_t type = 0, width = 0, height = 0;
  r = Net_GetScreeninfo(ip.c_str(), &type, &width, &height);
  if (r != RESULT_OK) return out.Finish(r, "info (screen)");
  out.Add("controller_type", int64_t{type});
  out.Add("width", int64_t{width});
  out.Add("height", int64_t{height});
  char firmware_time[128] = {}, firmware_version[128] = {};
  r = Net_GetFirmwareinfo(ip.c_str(), firmware_time, firmware_version);
  if (r != RESULT_OK) return out.Finish(r, "info (firmware)");
  out.Add("firmware_time", std::string(firmware_time));
  out.Add("firmware_version", std::string(firmware_version));
  uint8_t brightness_mode = 0, values[48] = {};
  r = Net_GetBrightness(ip.c_str(), &brightness_mode, values);
  if (r != RESULT_OK) return out.Finish(r, "info (brightness)");
  out.Add("brightness_mode", int64_t{brightness_mode});
  if (brightness_mode == 0) {
    out.Add("brightness", int64_t{values[0]});
  } else {
    out.Add("brightness", Numbers(values, 48));
  }
  uint8_t volume = 0;
  r = Net_GetVolume(ip.c_str(), &volume);
  if (r != RESULT_OK) return out.Finish(r, "info (volume)");
  out.Add("volume", int64_t{volume});
  uint8_t power = 0;
  r = Net_GetOnoff(ip.c_str(), &power);
  if (r != RESULT_OK) return out.Finish(r, "info (power)");
  out.Add("power", int64_t{power});
  return out.Finish(RESULT_OK, "info");
}

void AddDeviceCommands(CLI::App& app, Cli& cli) {
  std::shared_ptr<std::string> ip;

  CardCommand(app, "info",
              "the card's mode, network, screen, firmware, brightness, volume and "
              "power",
              ip)
      ->callback([&cli, ip] { cli.action = [ip](Output& out) { return Info(*ip, out); }; });

  {
    auto* sub = CardCommand(app, "volume", "read the volume, or set it to N", ip);
    auto level = std::make_shared<std::optional<int>>();
    sub->add_option("N", *level, "the new volume")->check(CLI::Range(0, 255));
    sub->callback([&cli, ip, level] {
      cli.action = [ip, level](Output& out) {
        if (level->has_value()) return out.Finish(Net_SetVolume(ip->c_str(), **level), "volume");
        uint8_t volume = 0;
        int32_t r = Net_GetVolume(ip->c_str(), &volume);
        if (r == RESULT_OK) out.Add("volume", int64_t{volume});
        return out.Finish(r, "volume");
      };
    });
  }

  {
    auto* sub = CardCommand(
        app, "brightness",
        "read the brightness; or set one fixed value N, or 48 half-hour values with --half-hours",
        ip);
    auto fixed = std::make_shared<std::optional<int>>();
    auto half_hours = std::make_shared<std::vector<int>>();
    sub->add_option("N", *fixed, "one brightness for the whole day")->check(CLI::Range(0, 255));
    sub->add_option("--half-hours", *half_hours, "48 values, one per half hour from midnight")
        ->expected(48)
        ->delimiter(',')
        ->check(CLI::Range(0, 255));
    sub->callback([&cli, ip, fixed, half_hours] {
      cli.action = [ip, fixed, half_hours](Output& out) {
        if (fixed->has_value() || !half_hours->empty()) {
          uint8_t table[96] = {};
          for (int i = 0; i < 48; ++i) {
            table[2 * i] = static_cast<uint8_t>(fixed->has_value() ? **fixed : (*half_hours)[i]);
          }
          return out.Finish(Net_AdjustBrightness(ip->c_str(), fixed->has_value() ? 0 : 1, table),
                            "brightness");
        }
        uint8_t mode = 0, values[48] = {};
        int32_t r = Net_GetBrightness(ip->c_str(), &mode, values);
        if (r == RESULT_OK) {
          out.Add("brightness_mode", int64_t{mode});
          if (mode == 0) {
            out.Add("brightness", int64_t{values[0]});
          } else {
            out.Add("brightness", Numbers(values, 48));
          }
        }
        return out.Finish(r, "brightness");
      };
    });
  }

  {
    auto* sub = CardCommand(app, "power", "switch the screen on or off", ip);
    auto state = std::make_shared<std::string>();
    sub->add_option("STATE", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    sub->callback([&cli, ip, state] {
      cli.action = [ip, state](Output& out) {
        return out.Finish(
            *state == "on" ? Net_OpenScreen(ip->c_str()) : Net_CloseScreen(ip->c_str()), "power");
      };
    });
  }

  CardCommand(app, "time-sync", "set the card's clock to this host's local time", ip)
      ->callback([&cli, ip] {
        cli.action = [ip](Output& out) {
          return out.Finish(Net_TimeCorrect(ip->c_str()), "time-sync");
        };
      });

  {
    auto* sub =
        CardCommand(app, "screen-size", "set the screen size in pixels (the card restarts)", ip);
    auto width = std::make_shared<int>(0);
    auto height = std::make_shared<int>(0);
    sub->add_option("W", *width, "width")->required();
    sub->add_option("H", *height, "height")->required();
    sub->callback([&cli, ip, width, height] {
      cli.action = [ip, width, height](Output& out) {
        return out.Finish(Net_SetScreenSize(ip->c_str(), *width, *height), "screen-size");
      };
    });
  }

  CardCommand(app, "stop", "stop program playback", ip)->callback([&cli, ip] {
    cli.action = [ip](Output& out) { return out.Finish(Net_StopPlay(ip->c_str()), "stop"); };
  });

  {
    auto* sub = CardCommand(app, "lock", "lock the program the card plays", ip);
    auto value = std::make_shared<int>(0);
    auto flag = std::make_shared<int>(0);
    sub->add_option("VALUE", *value, "the 16-bit lock value, passed to the card")->required();
    sub->add_option("FLAG", *flag, "the lock flag byte, passed to the card")->required();
    sub->callback([&cli, ip, value, flag] {
      cli.action = [ip, value, flag](Output& out) {
        return out.Finish(Net_LockProgram(ip->c_str(), *value, *flag), "lock");
      };
    });
  }

  CardCommand(app, "unlock", "unlock the program", ip)->callback([&cli, ip] {
    cli.action = [ip](Output& out) { return out.Finish(Net_UnLockProgram(ip->c_str()), "unlock"); };
  });

  CardCommand(app, "client-mode", "make the card work in direct mode (it restarts)", ip)
      ->callback([&cli, ip] {
        cli.action = [ip](Output& out) {
          return out.Finish(Net_SetClientMode(ip->c_str()), "client-mode");
        };
      });

  {
    auto* sub = CardCommand(app, "server-mode",
                            "make the card connect out to a server at HOST:PORT (it restarts)", ip);
    auto host = std::make_shared<std::string>();
    auto port = std::make_shared<int>(0);
    sub->add_option("HOST", *host, "the server's address")->required();
    sub->add_option("PORT", *port, "the server's TCP port")
        ->required()
        ->check(CLI::Range(1, 65535));
    sub->callback([&cli, ip, host, port] {
      cli.action = [ip, host, port](Output& out) {
        return out.Finish(Net_SetServerMode(ip->c_str(), host->c_str(), *port), "server-mode");
      };
    });
  }
}

}  // namespace
}  // namespace ledctl

int main(int argc, char** argv) {
  using namespace ledctl;
  CLI::App app{
      "ledctl: find, query and control LED display controller cards.\n"
      "Settings come from the SOLVANE_* environment variables (see the README).",
      "ledctl"};
  app.require_subcommand(1);
  app.fallthrough();
  Cli cli;
  app.add_flag("--json", cli.json, "print JSON alone on standard output");
  AddDiscovery(app, cli);
  AddDeviceCommands(app, cli);
  CLI11_PARSE(app, argc, argv);
  if (!cli.action) return 2;
  Sdk_Init();
  Output out(cli.json);
  int status = cli.action(out);
  Sdk_Release();
  return status;
}
