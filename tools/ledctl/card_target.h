// The card a query or control goes to: one reached at its address (direct mode), or one
// connected to this host's listener and named by its identifier (server mode). The commands
// both modes share are written once over this type, so their answers print alike.
#ifndef SOLVANE_TOOLS_LEDCTL_CARD_TARGET_H_
#define SOLVANE_TOOLS_LEDCTL_CARD_TARGET_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "solvane.h"

namespace ledctl {

// The FTP server a card in server mode downloads its deliveries from; direct mode has none.
struct Relay {
  std::string host;  // dotted IPv4
  int port = 21;
  std::string user;
  std::string password;
};

// A running delivery of either mode. Copyable: it is only the SDK's handle.
class SendJob {
 public:
  struct Progress {
    int32_t overall = 0;              // the share of upload tasks done, percent
    int32_t file = 0;                 // the current file's upload, percent
    std::optional<int32_t> download;  // server mode: the card's download from the relay
  };

  // The figures so far; false, `*progress` untouched, once the job has ended.
  bool Poll(Progress* progress) const;
  // True when the job was still running and is now being stopped.
  bool Cancel() const;
  // How the job ended, once it has: its final code.
  int32_t FinalResult() const;

 private:
  friend class CardTarget;
  Net_SendJob* net_ = nullptr;
  Server_SendJob* server_ = nullptr;
};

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

  int32_t UpdateDynamicArea(KZ_DynamicArea* area) const;
  int32_t RemoveDynamicArea(int32_t area) const;  // -1 for every area

  // The deliveries. Server mode goes through `relay`; direct mode ignores it.
  // Null with the reason in `*result`, or the started job.
  std::optional<SendJob> SendPrograms(uint32_t storage, KZ_Playlist* playlist,
                                      const std::u16string& working_dir, const Relay& relay,
                                      int32_t* result) const;
  // Eight on/off texts, null to leave one out.
  int32_t SwitchOnTime(const std::array<const char*, 8>& times, const Relay& relay) const;
  int32_t Update(const std::u16string& package, const std::u16string& digest,
                 const Relay& relay) const;

 private:
  CardTarget() = default;

  std::string ip_;
  std::optional<std::array<uint8_t, 16>> id_;
};

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_CARD_TARGET_H_
