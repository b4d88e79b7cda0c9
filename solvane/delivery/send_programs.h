// Delivering a playlist to a card in direct mode: prepare the card, write the documents, check
// the storage space and the FTP login, then upload and play on a worker thread.
#ifndef SOLVANE_DELIVERY_SEND_PROGRAMS_H_
#define SOLVANE_DELIVERY_SEND_PROGRAMS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "solvane/composition/document.h"
#include "solvane/delivery/send_job.h"
#include "solvane/protocol/led_packet.h"

namespace solvane::delivery {

inline constexpr uint16_t kCardFtpPort = 21;
inline constexpr uint32_t kStorageCount = 4;

// "flash", "sd", "usb1", "emmc" for 0 to 3.
const char* StorageName(uint32_t index);

// Checks the arguments (272 before anything is sent), prepares the card and starts a job:
// 0 with `*handle` set, or the reason, with no job left behind.
Result SendPrograms(const char* card_address, uint32_t storage, const void* playlist,
                    const char16_t* working_dir, JobHandle* handle);

// On a logged-in connection: whether `total` bytes fit into `storage`, making room when the
// free space is short. Stops playback once the files fit the capacity; 269 when they do not.
Result CheckStorageSpace(protocol::CLedPacket& peer, const std::string& storage, uint64_t total);

// Test hook: how long the preparation waits after switching the card's storage (10 s).
void SetStorageSwitchWaitMillis(uint32_t millis);
uint32_t StorageSwitchWaitMillis();

// The pieces both modes of delivery share.

// True when the handle is a live playlist of the host's.
bool IsLivePlaylist(const void* playlist);
// The storage index, playlist and working directory as both modes check them: 0, or 272 with
// the cause noted.
Result CheckSendArguments(uint32_t storage, const void* playlist, const char16_t* working_dir);
// Writes the playlist into `dir` (with `device_type` set in its programs first, when given):
// the file lists, the program directory names and the list document's file name. 272 for a
// handle that is no playlist or a missing media file, 274 for a local write failure.
Result WritePlaylist(const void* playlist, std::optional<uint16_t> device_type,
                     const std::filesystem::path& dir, composition::FileLists* lists,
                     std::vector<std::string>* program_names, std::string* list_file_name);
// The sum of the local files' sizes; 274 when one cannot be read.
Result TotalSize(const composition::FileLists& lists, uint64_t* total);
// The worker's transfers: up to three logins to the FTP server, each running what is left of
// the job's queue. True when the queue is empty at the end.
bool RunTransfers(SendJob& job, const std::string& host, uint16_t port, const std::string& user,
                  const std::string& password);

}  // namespace solvane::delivery

#endif  // SOLVANE_DELIVERY_SEND_PROGRAMS_H_
