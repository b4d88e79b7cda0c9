// ledctl: querying and controlling one card.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "solvane.h"

#include "commands.h"

namespace ledctl {

namespace {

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

}  // namespace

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

}  // namespace ledctl
