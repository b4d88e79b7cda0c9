#include "solvane/delivery/send_programs.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "solvane.h"

#include "solvane/composition/document.h"
#include "solvane/composition/host_object.h"
#include "solvane/composition/playlist.h"
#include "solvane/delivery/card_steps.h"
#include "solvane/ftp/win_file.h"
#include "solvane/platform/code_page.h"
#include "solvane/platform/tick.h"
#include "solvane/protocol/card_session.h"
#include "solvane/protocol/exchange.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"

namespace solvane::delivery {

namespace {

using composition::FileLists;
using composition::HandleKind;
using composition::Playlist;
using composition::WriteFault;
using protocol::CClientPeer;
using protocol::ExecuteCommand;

constexpr const char* kStorageNames[kStorageCount] = {"flash", "sd", "usb1", "emmc"};
constexpr size_t kStorageField = 10;
constexpr int kMaxAttempts = 3;
// A directory that cannot take this much is too full to prepare a picture in.
constexpr size_t kProbeBytes = 1 << 20;

std::atomic<uint32_t> storage_switch_wait_ms{10000};

// 4/33: capacity and free space in bytes. An answer too short to hold both is no answer.
Result ReadSpace(protocol::CLedPacket& peer, const std::string& storage, uint64_t* capacity,
                 uint64_t* free_bytes) {
  std::array<uint8_t, kStorageField> name{};
  std::memcpy(name.data(), storage.data(), std::min(storage.size(), name.size()));
  uint8_t data[1024];
  uint32_t n = 0;
  if (Result r = protocol::ExecuteQuery(peer, 4, 33, name, data, &n); r != RESULT_OK) return r;
  if (n < 12) return RESULT_NO_REPLY;
  *capacity = uint64_t{util::GetLe32(data)} * 1024;
  *free_bytes = uint64_t{util::GetLe32(data + 8)} * 1024;
  return RESULT_OK;
}

// Makes room when the files exceed the free space; after a failing request the card is told
// to play again, since it was stopped.
Result FreeSpace(protocol::CLedPacket& peer, const std::string& storage, uint64_t total,
                 uint64_t free_bytes) {
  if (total <= free_bytes) return RESULT_OK;
  const uint8_t clean[] = {2, 0, 0, 0, 0};
  Result r = ExecuteCommand(peer, 3, 29, clean);
  if (r == RESULT_OK) {
    uint64_t capacity = 0;
    r = ReadSpace(peer, storage, &capacity, &free_bytes);
  }
  if (r == RESULT_OK && total > free_bytes) {
    const uint8_t wipe[] = {0, 0};
    r = ExecuteCommand(peer, 128, 49, wipe);
    if (r == RESULT_OK) r = ExecuteCommand(peer, 3, 24, {});
  }
  if (r != RESULT_OK) SendRestartPair(peer);
  return r;
}

std::string DeviceTypeText(uint16_t type) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", type);
  return text;
}

// The first command connection: controller type, working storage, and the switch to the
// requested storage when the card works from another one.
Result Prepare(const platform::Ipv4& card, uint32_t storage, uint16_t* type) {
  CClientPeer peer;
  if (!peer.Connect(card)) return RESULT_NO_CONNECTION;
  *type = 0;
  if (!ReadControllerType(peer, type)) *type = 0;
  std::string current;
  if (Result r = ReadWorkingStorage(peer, &current); r != RESULT_OK) return r;
  if (current != kStorageNames[storage]) {
    sdk::Tolerated([&] { return protocol::Login(peer); });
    const uint8_t index[] = {static_cast<uint8_t>(storage)};
    if (Result r = ExecuteCommand(peer, 3, 18, index); r != RESULT_OK) return r;
    platform::SleepMillis(storage_switch_wait_ms);
  }
  return RESULT_OK;
}

// The second command connection: room for the files, playback stopped.
Result CheckSpace(const platform::Ipv4& card, uint16_t type, const std::string& storage,
                  uint64_t total) {
  CClientPeer peer;
  if (!peer.Connect(card)) return RESULT_NO_CONNECTION;
  peer.set_controller_type(type);
  if (Result r = protocol::Login(peer); r != RESULT_OK) return r;
  if (total == 0) return RESULT_OK;
  const Result r = CheckStorageSpace(peer, storage, total);
  sdk::Tolerated([&] { return protocol::Logout(peer); });
  return r;
}

// Whether `dir` still takes a file of kProbeBytes. The probe is removed again.
bool TakesFiles(const std::filesystem::path& dir) {
  static std::atomic<uint32_t> probes{0};
  const std::filesystem::path probe =
      dir / (".probe-" + std::to_string(platform::TickCount()) + "-" + std::to_string(++probes));
  ftp::CWinFile file;
  if (!file.Open(probe, ftp::kFileOpenNewDownload)) return false;
  const std::vector<uint8_t> zeros(kProbeBytes);
  const bool whole = file.Write(zeros.data(), zeros.size()) == zeros.size() && file.Flush();
  file.Close();
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return whole;
}

Result PlayExchange(const std::string& card_address, const std::string& list_file_name) {
  platform::Ipv4 card;
  if (Result r = protocol::ParseCardAddress(card_address.c_str(), &card); r != RESULT_OK) return r;
  CClientPeer peer;
  if (!peer.Connect(card)) return RESULT_NO_CONNECTION;
  Result r = protocol::Login(peer);
  if (r == RESULT_OK) r = ExecuteCommand(peer, 4, 37, {});
  if (r == RESULT_OK) r = PlayList(peer, list_file_name);
  sdk::Tolerated([&] { return protocol::Logout(peer); });
  return r;
}

void RestartExchange(const std::string& card_address) {
  platform::Ipv4 card;
  if (protocol::ParseCardAddress(card_address.c_str(), &card) != RESULT_OK) return;
  CClientPeer peer;
  if (!peer.Connect(card) || protocol::Login(peer) != RESULT_OK) return;
  SendRestartPair(peer);
  sdk::Tolerated([&] { return protocol::Logout(peer); });
}

// The worker: up to three attempts, each resuming where the last stopped, then the play
// exchange. The space check stopped playback, so whenever the new list is not played (tasks
// left, a cancel, a play exchange that failed) the restart exchange has the card play again.
Result RunSendJob(SendJob& job) {
  const FtpAccount account = CurrentFtpAccount();
  const bool done =
      RunTransfers(job, job.card_address, kCardFtpPort, account.user, account.password);
  if (job.cancel_requested) {
    job.result = sdk::Fail(RESULT_CANCELLED, "the host cancelled the send job");
  } else if (!done) {
    // The cause is the transfers' own, noted as they failed.
    job.result = RESULT_TRANSFER_INCOMPLETE;
  } else {
    job.result = PlayExchange(job.card_address, job.list_file_name);
  }
  // The clean-up: whatever it meets is no cause of the job's failure.
  if (job.result != RESULT_OK) sdk::Tolerated([&] { RestartExchange(job.card_address); });
  return job.result;
}

}  // namespace

bool RunTransfers(SendJob& job, const std::string& host, uint16_t port, const std::string& user,
                  const std::string& password) {
  ftp::CFtpTaskClient& client = *job.client;
  for (int attempt = 0; attempt < kMaxAttempts && !job.cancel_requested; ++attempt) {
    client.set_utf8_mode(false);
    client.ResetReply();
    if (client.Login(host, port, user, password, "")) {
      // A cancel that came while logging in found no transfer to abort.
      if (!job.cancel_requested) {
        client.NegotiateUtf8();
        (void)client.Run();
      }
      if (client.IsConnected()) client.Quit();
    }
    if (client.Tasks().empty()) break;
  }
  return client.Tasks().empty();
}

Result WritePlaylist(const void* playlist_handle, std::optional<uint16_t> device_type,
                     const std::filesystem::path& dir, FileLists* lists,
                     std::vector<std::string>* program_names, std::string* list_file_name) {
  WriteFault fault = WriteFault::kNone;
  const bool found = composition::WithObject<Playlist>(
      playlist_handle, HandleKind::kPlaylist, [&](Playlist& playlist) {
        if (device_type) playlist.SetDeviceType(DeviceTypeText(*device_type));
        fault = playlist.Serialize(dir, lists);
        if (fault != WriteFault::kNone) return;
        playlist.GetProgramNames(program_names);
        *list_file_name = playlist.document_name() + ".xml";
      });
  if (!found) return sdk::Fail(RESULT_INVALID_ARGUMENT, "the playlist is no live playlist");
  // A media file the host named that is missing is the host's argument; anything else is a
  // local failure to write. A picture that could not be written also reads as a media fault,
  // so a directory that takes no more files decides it is ours. The writer noted the cause.
  if (fault == WriteFault::kMedia) {
    if (TakesFiles(dir)) return RESULT_INVALID_ARGUMENT;
    return sdk::Fail(RESULT_INTERNAL_ERROR,
                     "the working directory " + dir.string() + " takes no more files");
  }
  if (fault != WriteFault::kNone) return RESULT_INTERNAL_ERROR;
  return RESULT_OK;
}

Result TotalSize(const FileLists& lists, uint64_t* total) {
  *total = 0;
  for (const auto& local : lists.local) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(local, error);
    if (error) {
      return sdk::Fail(RESULT_INTERNAL_ERROR,
                       "cannot read the size of " + local.string() + ": " + error.message());
    }
    *total += size;
  }
  return RESULT_OK;
}

Result CheckSendArguments(uint32_t storage, const void* playlist, const char16_t* working_dir) {
  if (storage >= kStorageCount) {
    return sdk::Fail(
        RESULT_INVALID_ARGUMENT,
        "storage must be 0 to 3 (flash, sd, usb1, emmc), not " + std::to_string(storage));
  }
  if (playlist == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, "the playlist is null");
  if (!IsLivePlaylist(playlist)) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT, "the playlist is no live playlist");
  }
  if (working_dir == nullptr || composition::LocalPath(working_dir).empty()) {
    return sdk::Fail(RESULT_INVALID_ARGUMENT, "the working directory is null or empty");
  }
  return RESULT_OK;
}

bool IsLivePlaylist(const void* playlist) {
  auto lock = composition::Handles().lock();
  return composition::Handles().Find<Playlist>(playlist, HandleKind::kPlaylist) != nullptr;
}

uint32_t StorageSwitchWaitMillis() { return storage_switch_wait_ms; }

const char* StorageName(uint32_t index) {
  return index < kStorageCount ? kStorageNames[index] : "";
}

void SetStorageSwitchWaitMillis(uint32_t millis) { storage_switch_wait_ms = millis; }

Result CheckStorageSpace(protocol::CLedPacket& peer, const std::string& storage, uint64_t total) {
  uint64_t capacity = 0;
  uint64_t free_bytes = 0;
  if (Result r = ReadSpace(peer, storage, &capacity, &free_bytes); r != RESULT_OK) return r;
  if (total >= capacity) {
    return sdk::Fail(RESULT_STORAGE_FULL, "the programs take " + std::to_string(total) +
                                              " bytes, the card's " + storage + " holds " +
                                              std::to_string(capacity));
  }
  const uint8_t stop[] = {1, 0, 0};
  sdk::Tolerated([&] { return ExecuteCommand(peer, 11, 6, stop); });
  if (Result r = ExecuteCommand(peer, 128, 3, {}); r != RESULT_OK) return r;
  return FreeSpace(peer, storage, total, free_bytes);
}

Result SendPrograms(const char* card_address, uint32_t storage, const void* playlist,
                    const char16_t* working_dir, JobHandle* handle) {
  platform::Ipv4 card;
  if (Result r = protocol::ParseCardAddress(card_address, &card); r != RESULT_OK) return r;
  if (Result r = CheckSendArguments(storage, playlist, working_dir); r != RESULT_OK) return r;
  if (handle == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, "no place for the job handle");
  const std::filesystem::path dir = composition::LocalPath(working_dir);
  const std::string storage_name = kStorageNames[storage];

  uint16_t type = 0;
  if (Result r = Prepare(card, storage, &type); r != RESULT_OK) return r;

  FileLists lists;
  std::vector<std::string> program_names;
  std::string list_file_name;
  if (Result r = WritePlaylist(playlist, type, dir, &lists, &program_names, &list_file_name);
      r != RESULT_OK) {
    return r;
  }
  uint64_t total = 0;
  if (Result r = TotalSize(lists, &total); r != RESULT_OK) return r;

  // Queued before the card is touched again: a path the queue refuses stops the send while
  // the card still plays.
  auto client = std::make_unique<ftp::CFtpTaskClient>();
  const std::string root = "/" + storage_name + "/miravoqt";
  for (const std::string& name : program_names) {
    if (!client->AddTask(nullptr, root + "/programs/" + name, ftp::kTaskMakeRemoteDir)) {
      return sdk::Fail(RESULT_INVALID_ARGUMENT,
                       "the program name \"" + name + "\" cannot be a directory on the card");
    }
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    const std::u16string local = platform::Utf8ToUtf16(lists.local[i].string());
    if (!client->AddTask(local.c_str(), root + lists.remote[i], ftp::kTaskUpload)) {
      return sdk::Fail(RESULT_INVALID_ARGUMENT,
                       "the card path " + root + lists.remote[i] + " cannot be sent over FTP");
    }
  }

  if (Result r = CheckSpace(card, type, storage_name, total); r != RESULT_OK) return r;

  const FtpAccount account = CurrentFtpAccount();
  if (!client->Login(card_address, kCardFtpPort, account.user, account.password, "")) {
    return RESULT_FTP_LOGIN_FAILED;  // the client noted what the server said
  }
  client->Quit();

  auto job = std::make_unique<SendJob>();
  job->client = std::move(client);
  job->card_address = card_address;
  job->list_file_name = list_file_name;
  *handle = StartJob(std::move(job), RunSendJob);
  return RESULT_OK;
}

}  // namespace solvane::delivery
