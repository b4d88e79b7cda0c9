// ledctl: querying and controlling one card. The queries and controls that server mode has
// too are written once over a CardTarget, for `ledctl serve` to offer with the same answers.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "solvane.h"

#include "card_target.h"
#include "commands.h"
#include "progress.h"

namespace ledctl {

namespace {

// Keeps the raw number beside its wording, so a value outside the two known ones still shows: 7
// gives "unknown (7)".
Shown Words(int64_t value, const char* zero, const char* one) {
  if (value == 0) return {value, zero};
  if (value == 1) return {value, one};
  return {value, "unknown (" + std::to_string(value) + ")"};
}

// The text takes seven bytes with its final zero, so it fits the buffer; 340 gives "0x0154".
Shown Hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return {value, text};
}

// Any mode other than 0 reads as "per half hour". Info and Brightness split on the same test when
// they choose between one value and 48, so the wording and the values agree.
Shown BrightnessMode(uint8_t mode) { return {mode, mode == 0 ? "fixed" : "per half hour"}; }

// Waits that run long: what a person sees meanwhile.
constexpr char kRestartNote[] = "waiting for the card to restart, about 13 s";

// Shared by the mode switches that restart the card. The call runs through RunNoted with the
// restart note, and the cause it fills in goes to Finish along with the code.
int Restarting(const char* what, const std::function<int32_t()>& call, Output& out) {
  std::string cause;
  const int32_t r = RunNoted(call, kRestartNote, kNoteAfter, &cause);
  return out.Finish(r, what, cause);
}

// Asks the card one question after another and stops at the first that fails. The fields added up
// to then stay in `out`, and the name given to Finish, such as "info (screen)", tells which
// question failed.
int Info(const CardTarget& card, Output& out) {
  std::optional<uint8_t> client_mode;
  char server[128] = {};
  uint16_t server_port = 0;
  int32_t r = card.GetModeinfo(&client_mode, server, &server_port);
  if (r != RESULT_OK) return out.Finish(r, "info (mode)");
  if (client_mode) out.Add("client_mode", Words(*client_mode, "direct", "server"));
  // An empty mode means the card was reached in server mode, where GetModeinfo reports just the
  // server address. In direct mode the address is shown only if the card says it is set to work
  // with a server, which is mode 1.
  if (!client_mode || *client_mode == 1) {
    out.Add("server_ip", std::string(server));
    out.Add("server_port", int64_t{server_port});
  }
  uint8_t id[16] = {};
  char card_ip[128] = {}, mask[128] = {}, gateway[128] = {};
  uint8_t address_mode = 0;
  r = card.GetNetinfo(id, card_ip, mask, gateway, &address_mode);
  if (r != RESULT_OK) return out.Finish(r, "info (network)");
  out.Add("id", CardIdText(id));
  out.Add("ip", std::string(card_ip));
  out.Add("mask", std::string(mask));
  out.Add("gateway", std::string(gateway));
  out.Add("address_mode", Words(address_mode, "automatic", "static"));
  uint16_t type = 0, width = 0, height = 0;
  r = card.GetScreeninfo(&type, &width, &height);
  if (r != RESULT_OK) return out.Finish(r, "info (screen)");
  out.Add("controller_type", Hex16(type));
  out.Add("width", int64_t{width});
  out.Add("height", int64_t{height});
  char firmware_time[128] = {}, firmware_version[128] = {};
  r = card.GetFirmwareinfo(firmware_time, firmware_version);
  if (r != RESULT_OK) return out.Finish(r, "info (firmware)");
  out.Add("firmware_time", std::string(firmware_time));
  out.Add("firmware_version", std::string(firmware_version));
  uint8_t brightness_mode = 0, values[48] = {};
  r = card.GetBrightness(&brightness_mode, values);
  if (r != RESULT_OK) return out.Finish(r, "info (brightness)");
  out.Add("brightness_mode", BrightnessMode(brightness_mode));
  // A fixed brightness is the first of the 48 values, so one number is printed; otherwise the
  // whole list is, one value per half hour.
  if (brightness_mode == 0) {
    out.Add("brightness", int64_t{values[0]});
  } else {
    out.Add("brightness", Numbers(values, 48));
  }
  uint8_t volume = 0;
  r = card.GetVolume(&volume);
  if (r != RESULT_OK) return out.Finish(r, "info (volume)");
  out.Add("volume", int64_t{volume});
  uint8_t power = 0;
  r = card.GetOnoff(&power);
  if (r != RESULT_OK) return out.Finish(r, "info (power)");
  out.Add("power", Words(power, "off", "on"));
  return out.Finish(RESULT_OK, "info");
}

// With a level this only sets it and prints no volume field; without one it reads the volume and
// adds it if the query succeeded.
int Volume(const CardTarget& card, std::optional<int> level, Output& out) {
  if (level) return out.Finish(card.SetVolume(*level), "volume");
  uint8_t volume = 0;
  int32_t r = card.GetVolume(&volume);
  if (r == RESULT_OK) out.Add("volume", int64_t{volume});
  return out.Finish(r, "volume");
}

// Sets the brightness if a value was given and reads it otherwise. `fixed` wins if both are
// present. Without it, `half_hours` must hold 48 entries, because the loop indexes it without
// checking; the option's expected(48) ensures that.
int Brightness(const CardTarget& card, std::optional<int> fixed, const std::vector<int>& half_hours,
               Output& out) {
  if (fixed || !half_hours.empty()) {
    // The table to be written has two bytes per half hour, unlike the 48 packed bytes that
    // GetBrightness fills. The value goes into the even byte and the odd one stays zero: half hour
    // 17, which starts at 08:30, lands in table[34]. A fixed value is repeated in all 48 places.
    uint8_t table[96] = {};
    for (int i = 0; i < 48; ++i) {
      table[2 * i] = static_cast<uint8_t>(fixed ? *fixed : half_hours[i]);
    }
    return out.Finish(card.AdjustBrightness(fixed ? 0 : 1, table), "brightness");
  }
  uint8_t mode = 0, values[48] = {};
  int32_t r = card.GetBrightness(&mode, values);
  if (r == RESULT_OK) {
    out.Add("brightness_mode", BrightnessMode(mode));
    if (mode == 0) {
      out.Add("brightness", int64_t{values[0]});
    } else {
      out.Add("brightness", Numbers(values, 48));
    }
  }
  return out.Finish(r, "brightness");
}

}  // namespace

// Registers the commands in two stages. A callback runs during parsing and only stores an action
// in `cli`; the card is contacted later, when main runs that action. `t` is reused throughout:
// TargetCommand gives it a new string every time, and the lambdas capture the pointer by value, so
// each command keeps its own argument.
void AddCardCommands(CLI::App& app, Cli& cli, CardMode mode) {
  std::shared_ptr<std::string> t;

  TargetCommand(app, mode, "info",
                "the card's mode, network, screen, firmware, brightness, volume and power", t)
      ->callback([&cli, mode, t] {
        // Target is called inside the action because the string is still empty when the command is
        // registered.
        cli.action = [mode, t](Output& out) { return Info(Target(mode, *t), out); };
      });

  {
    auto* sub = TargetCommand(app, mode, "volume", "read the volume, or set it to N", t);
    // Stays empty when N is left out, which Volume takes as a request to read. A plain int could
    // not tell that from setting 0.
    auto level = std::make_shared<std::optional<int>>();
    sub->add_option("N", *level, "the new volume")->check(CLI::Range(0, 255));
    sub->callback([&cli, mode, t, level] {
      cli.action = [mode, t, level](Output& out) { return Volume(Target(mode, *t), *level, out); };
    });
  }

  {
    auto* sub = TargetCommand(
        app, mode, "brightness",
        "read the brightness; or set one fixed value N, or 48 half-hour values with --half-hours",
        t);
    // Neither of the two inputs is required: a line with neither reads the brightness.
    auto fixed = std::make_shared<std::optional<int>>();
    auto half_hours = std::make_shared<std::vector<int>>();
    sub->add_option("N", *fixed, "one brightness for the whole day")->check(CLI::Range(0, 255));
    // The values may be separated by commas, and any count other than 48 is refused during
    // parsing, before Brightness indexes the list.
    sub->add_option("--half-hours", *half_hours, "48 values, one per half hour from midnight")
        ->expected(48)
        ->delimiter(',')
        ->check(CLI::Range(0, 255));
    sub->callback([&cli, mode, t, fixed, half_hours] {
      cli.action = [mode, t, fixed, half_hours](Output& out) {
        return Brightness(Target(mode, *t), *fixed, *half_hours, out);
      };
    });
  }

  {
    auto* sub = TargetCommand(app, mode, "power", "switch the screen on or off", t);
    auto state = std::make_shared<std::string>();
    sub->add_option("STATE", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    sub->callback([&cli, mode, t, state] {
      cli.action = [mode, t, state](Output& out) {
        const CardTarget card = Target(mode, *t);
        // IsMember has already limited the text to the two words, so whatever is not "on" must be
        // "off".
        return out.Finish(*state == "on" ? card.OpenScreen() : card.CloseScreen(), "power");
      };
    });
  }

  TargetCommand(app, mode, "time-sync", "set the card's clock to this host's local time", t)
      ->callback([&cli, mode, t] {
        cli.action = [mode, t](Output& out) {
          return out.Finish(Target(mode, *t).TimeCorrect(), "time-sync");
        };
      });

  {
    auto* sub = TargetCommand(app, mode, "screen-size",
                              "set the screen size in pixels (the card restarts)", t);
    auto width = std::make_shared<int>(0);
    auto height = std::make_shared<int>(0);
    sub->add_option("W", *width, "width")->required();
    sub->add_option("H", *height, "height")->required();
    sub->callback([&cli, mode, t, width, height] {
      cli.action = [mode, t, width, height](Output& out) {
        // Most controller types restart for a new size; the others answer at once.
        std::string cause;
        const CardTarget card = Target(mode, *t);
        // The call and its wait go through RunNoted, as in Restarting, so someone at the terminal
        // can be told why the answer is slow.
        const int32_t r = RunNoted([&] { return card.SetScreenSize(*width, *height); },
                                   kRestartNote, kNoteAfter, &cause);
        return out.Finish(r, "screen-size", cause);
      };
    });
  }

  TargetCommand(app, mode, "stop", "stop program playback", t)->callback([&cli, mode, t] {
    cli.action = [mode, t](Output& out) { return out.Finish(Target(mode, *t).StopPlay(), "stop"); };
  });
}

// Adds the shared commands for direct mode, then those that exist only as Net_ calls. The latter
// skip CardTarget and pass the address text straight to the SDK. As with `t` above, `ip` points to
// a new string after each CardCommand.
void AddDeviceCommands(CLI::App& app, Cli& cli) {
  AddCardCommands(app, cli, CardMode::kDirect);
  std::shared_ptr<std::string> ip;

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
          // The inner lambda copies the pointer too, so the call it wraps holds its own share of
          // the address string.
          return Restarting(
              "client-mode", [ip] { return Net_SetClientMode(ip->c_str()); }, out);
        };
      });

  {
    auto* sub = CardCommand(app, "server-mode",
                            "make the card connect out to a server at HOST:PORT (it restarts)", ip);
    auto host = std::make_shared<std::string>();
    auto port = std::make_shared<int>(0);
    sub->add_option("HOST", *host, "the server's address")->required();
    // Port 0 and numbers beyond 16 bits are refused during parsing, so the action never sees them.
    sub->add_option("PORT", *port, "the server's TCP port")
        ->required()
        ->check(CLI::Range(1, 65535));
    sub->callback([&cli, ip, host, port] {
      cli.action = [ip, host, port](Output& out) {
        // Two addresses are in play: `ip` is where the card is reached for this call, while `host`
        // and `port` name the server it is to connect to afterwards.
        return Restarting(
            "server-mode",
            [ip, host, port] { return Net_SetServerMode(ip->c_str(), host->c_str(), *port); }, out);
      };
    });
  }
}

}  // namespace ledctl
