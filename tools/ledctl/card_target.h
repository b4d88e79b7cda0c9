// The card a query or control goes to: one reached at its address (direct mode), or one
// connected to this host's listener and named by its identifier (server mode). The commands
// both modes share are written once over this type, so their answers print alike.
#ifndef SOLVANE_TOOLS_LEDCTL_CARD_TARGET_H_
#define SOLVANE_TOOLS_LEDCTL_CARD_TARGET_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ledctl {

class CardTarget {
 public:
  static CardTarget Address(std::string ip);
  static CardTarget Identifier(const uint8_t* id);  // 16 bytes

  bool server() const { return id_.has_value(); }

  // Direct mode reads the client mode too; a card in server mode reports only the address it
  // connects to, so `client_mode` stays empty there.
  int32_t GetModeinfo(std::optional<uint8_t>* client_mode, char* server_address,
                      uint16_t* server_port) const;
  int32_t GetNetinfo(uint8_t* card_id, char* card_ip, char* mask, char* gateway,
                     uint8_t* address_mode) const;
  int32_t GetScreeninfo(uint16_t* controller_type, uint16_t* width, uint16_t* height) const;
  int32_t GetFirmwareinfo(char* firmware_time, char* firmware_version) const;
  int32_t GetBrightness(uint8_t* mode, uint8_t* values48) const;
  int32_t GetVolume(uint8_t* volume) const;
  int32_t GetOnoff(uint8_t* state) const;
  int32_t SetScreenSize(int32_t width, int32_t height) const;
  int32_t StopPlay() const;
  int32_t SetVolume(int32_t volume) const;
  int32_t AdjustBrightness(int32_t mode, const uint8_t* table) const;
  int32_t TimeCorrect() const;
  int32_t OpenScreen() const;
  int32_t CloseScreen() const;

 private:
  CardTarget() = default;

  std::string ip_;
  std::optional<std::array<uint8_t, 16>> id_;
};

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_CARD_TARGET_H_
