// ledctl: finding cards and setting their addresses.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "solvane.h"

#include "commands.h"

namespace ledctl {

// Registers the commands that work before a card's address is known. As elsewhere, the callbacks
// only store an action, and the option values live in shared pointers that the action copies, so
// they outlast this function.
void AddDiscovery(CLI::App& app, Cli& cli) {
  auto* search = app.add_subcommand("search", "list the cards that answer a broadcast search");
  auto seconds = std::make_shared<int>(3);
  search->add_option("--seconds", *seconds, "how long to wait for answers")->capture_default_str();
  auto capacity = std::make_shared<int>(256);
  search->add_option("--max", *capacity, "list at most this many cards")->capture_default_str();
  search->callback([&cli, seconds, capacity] {
    cli.action = [seconds, capacity](Output& out) {
      // The vector gets at least one entry. Without the lower bound, a negative --max would turn
      // into an enormous size in the cast.
      std::vector<CardSearchEntry> entries(static_cast<size_t>(std::max(*capacity, 1)));
      int32_t n = Net_SearchCardsEx(entries.data(), *capacity, *seconds);
      out.StartRows("cards");
      // Finding no card is not an error: the loop adds no row, the count is still printed and the
      // command ends with RESULT_OK.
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
      // The result can be ignored because kCardId has already run the same parser on this text.
      ParseCardId(*id, card);
      // Room for the longest dotted IPv4 address, 15 characters, and its final zero.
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
      // Empty means --id was not given, as kCardId would have refused an empty identifier. The
      // request then names no card, so it can change the address of whichever card hears it.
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
      // The same choice as in set-ip: without --id the request is not tied to one card. With it,
      // the identifier is turned back into its 16 bytes for the SDK.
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

}  // namespace ledctl
