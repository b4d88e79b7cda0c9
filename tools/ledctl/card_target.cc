/*
 * Sends card operations to one of two families of SDK calls: the Net_ functions, which take an
 * address, or the Server_ functions, which take a 16-byte identifier. A CardTarget is built by one
 * of its two factories, and from then on the presence of id_ decides the route of a call. SDK
 * result codes go back to the caller unchanged. SendPrograms is the exception: it wraps the
 * started transfer's handle in a SendJob. The methods of that job choose the family again, by
 * which of its two handles is set, and FinalResult is meant to follow a Poll that returned false.
 */
#include "card_target.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "solvane.h"

namespace ledctl {

CardTarget CardTarget::Address(std::string ip) {
  CardTarget t;
  t.ip_ = std::move(ip);
  return t;
}

// Copies the 16 bytes, so the caller's buffer need not outlive the call; `id` must point to at
// least that many.
CardTarget CardTarget::Identifier(const uint8_t* id) {
  CardTarget t;
  // Creates the array first, since an empty optional has nothing to copy into. Holding a value is
  // also what marks the target as server mode.
  t.id_.emplace();
  std::copy(id, id + 16, t.id_->begin());
  return t;
}

int32_t CardTarget::GetModeinfo(std::optional<uint8_t>* client_mode, char* server_address,
                                uint16_t* server_port) const {
  if (id_) return Server_GetModeinfo(id_->data(), server_address, server_port);
  uint8_t mode = 0;
  const int32_t r = Net_GetModeinfo(ip_.c_str(), &mode, server_address, server_port);
  // The mode goes through a local, so a failed query leaves `client_mode` as the caller had it.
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

int32_t CardTarget::UpdateDynamicArea(KZ_DynamicArea* area) const {
  return id_ ? Server_UpdateDynamicArea(id_->data(), area)
             : Net_UpdateDynamicArea(ip_.c_str(), area);
}

int32_t CardTarget::RemoveDynamicArea(int32_t area) const {
  return id_ ? Server_RemoveDynamicArea(id_->data(), area)
             : Net_RemoveDynamicArea(ip_.c_str(), area);
}

// Fills one of the two handles, according to the mode, and leaves the other null. The SDK call
// receives `result` directly, so a reason for a failed start comes from there.
std::optional<SendJob> CardTarget::SendPrograms(uint32_t storage, KZ_Playlist* playlist,
                                                const std::u16string& working_dir,
                                                const Relay& relay, int32_t* result) const {
  SendJob job;
  if (id_) {
    job.server_ =
        Server_SendPrograms(id_->data(), storage, playlist, working_dir.c_str(), relay.host.c_str(),
                            relay.port, relay.user.c_str(), relay.password.c_str(), result);
  } else {
    job.net_ = Net_SendPrograms(ip_.c_str(), storage, playlist, working_dir.c_str(), result);
  }
  // A job without a handle must not leave this method: the SendJob methods take a null net_ to
  // mean server mode and would pass on a null server_.
  if (job.net_ == nullptr && job.server_ == nullptr) return std::nullopt;
  return job;
}

// The texts are passed on by position, null entries included, so their order in the array has to
// match the order of the SDK's parameters.
int32_t CardTarget::SwitchOnTime(const std::array<const char*, 8>& t, const Relay& relay) const {
  if (id_) {
    return Server_SwitchOnTime(id_->data(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7],
                               relay.host.c_str(), relay.port, relay.user.c_str(),
                               relay.password.c_str());
  }
  return Net_SwitchOnTime(ip_.c_str(), t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
}

int32_t CardTarget::Update(const std::u16string& package, const std::u16string& digest,
                           const Relay& relay) const {
  // The server-mode export takes the digest first.
  if (id_) {
    return Server_Update(id_->data(), digest.c_str(), package.c_str(), relay.host.c_str(),
                         relay.port, relay.user.c_str(), relay.password.c_str());
  }
  // Package first here, the reverse of the call above. Both are UTF-16 strings, so the compiler
  // would accept them swapped.
  return Net_Update(ip_.c_str(), package.c_str(), digest.c_str());
}

// Collects the figures in a local and copies them out at the end, so a false return cannot leave
// half an update behind. Only RESULT_NO_SUCH_TASK counts as the end of the job.
bool SendJob::Poll(Progress* progress) const {
  Progress p;
  if (net_ != nullptr) {
    if (Net_GetSendProcess(net_, &p.overall, &p.file) == RESULT_NO_SUCH_TASK) return false;
  } else {
    // Server mode asks two questions, and the job may end between them, so both answers are
    // checked. `download` is set only on this path and stays empty in direct mode.
    if (Server_GetSendProcess(server_, &p.overall, &p.file) == RESULT_NO_SUCH_TASK) return false;
    int32_t download = 0;
    if (Server_GetDownProcess(server_, &download) == RESULT_NO_SUCH_TASK) return false;
    p.download = download;
  }
  *progress = p;
  return true;
}

bool SendJob::Cancel() const {
  return (net_ != nullptr ? Net_CancelSend(net_) : Server_CancelSend(server_)) == RESULT_OK;
}

// Tells two codes apart: `r` says whether the question was answered, `result` how the job ended.
// If `r` is RESULT_OK the job's own code is returned, even when that is an error; otherwise `r`
// itself is. The loop has no time limit and blocks the calling thread for as long as the SDK
// answers RESULT_PENDING.
int32_t SendJob::FinalResult() const {
  for (;;) {
    int32_t result = RESULT_INTERNAL_ERROR;
    const int32_t r =
        net_ != nullptr ? Net_GetSendResult(net_, &result) : Server_GetSendResult(server_, &result);
    // The job's end is published a moment before its result.
    if (r == RESULT_PENDING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    return r == RESULT_OK ? result : r;
  }
}

}  // namespace ledctl
