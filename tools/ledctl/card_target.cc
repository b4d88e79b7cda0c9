#include "card_target.h"

#include <algorithm>
#include <utility>

#include "solvane.h"

namespace ledctl {

CardTarget CardTarget::Address(std::string ip) {
  CardTarget t;
  t.ip_ = std::move(ip);
  return t;
}

CardTarget CardTarget::Identifier(const uint8_t* id) {
  CardTarget t;
  t.id_.emplace();
  std::copy(id, id + 16, t.id_->begin());
  return t;
}

int32_t CardTarget::GetModeinfo(std::optional<uint8_t>* client_mode, char* server_address,
                                uint16_t* server_port) const {
  if (id_) return Server_GetModeinfo(id_->data(), server_address, server_port);
  uint8_t mode = 0;
  const int32_t r = Net_GetModeinfo(ip_.c_str(), &mode, server_address, server_port);
  if (r == RESULT_OK) *client_mode = mode;
  return r;
}

int32_t CardTarget::GetNetinfo(uint8_t* card_id, char* card_ip, char* mask, char* gateway,
                               uint8_t* address_mode) const {
  return id_ ? Server_GetNetinfo(id_->data(), card_id, card_ip, mask, gateway, address_mode)
             : Net_GetNetinfo(ip_.c_str(), card_id, card_ip, mask, gateway, address_mode);
}

int32_t CardTarget::GetScreeninfo(uint16_t* controller_type, uint16_t* width,
                                  uint16_t* height) const {
  return id_ ? Server_GetScreeninfo(id_->data(), controller_type, width, height)
             : Net_GetScreeninfo(ip_.c_str(), controller_type, width, height);
}

int32_t CardTarget::GetFirmwareinfo(char* firmware_time, char* firmware_version) const {
  return id_ ? Server_GetFirmwareinfo(id_->data(), firmware_time, firmware_version)
             : Net_GetFirmwareinfo(ip_.c_str(), firmware_time, firmware_version);
}

int32_t CardTarget::GetBrightness(uint8_t* mode, uint8_t* values48) const {
  return id_ ? Server_GetBrightness(id_->data(), mode, values48)
             : Net_GetBrightness(ip_.c_str(), mode, values48);
}

int32_t CardTarget::GetVolume(uint8_t* volume) const {
  return id_ ? Server_GetVolume(id_->data(), volume) : Net_GetVolume(ip_.c_str(), volume);
}

int32_t CardTarget::GetOnoff(uint8_t* state) const {
  return id_ ? Server_GetOnoff(id_->data(), state) : Net_GetOnoff(ip_.c_str(), state);
}

int32_t CardTarget::SetScreenSize(int32_t width, int32_t height) const {
  return id_ ? Server_SetScreenSize(id_->data(), width, height)
             : Net_SetScreenSize(ip_.c_str(), width, height);
}

int32_t CardTarget::StopPlay() const {
  return id_ ? Server_StopPlay(id_->data()) : Net_StopPlay(ip_.c_str());
}

int32_t CardTarget::SetVolume(int32_t volume) const {
  return id_ ? Server_SetVolume(id_->data(), volume) : Net_SetVolume(ip_.c_str(), volume);
}

int32_t CardTarget::AdjustBrightness(int32_t mode, const uint8_t* table) const {
  return id_ ? Server_AdjustBrightness(id_->data(), mode, table)
             : Net_AdjustBrightness(ip_.c_str(), mode, table);
}

int32_t CardTarget::TimeCorrect() const {
  return id_ ? Server_TimeCorrect(id_->data()) : Net_TimeCorrect(ip_.c_str());
}

int32_t CardTarget::OpenScreen() const {
  return id_ ? Server_OpenScreen(id_->data()) : Net_OpenScreen(ip_.c_str());
}

int32_t CardTarget::CloseScreen() const {
  return id_ ? Server_CloseScreen(id_->data()) : Net_CloseScreen(ip_.c_str());
}

}  // namespace ledctl
