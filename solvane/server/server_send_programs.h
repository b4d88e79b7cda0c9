// Delivering a playlist to a card in server mode: the files go to an FTP relay, and the card
// fetches them from there when a task document tells it to.
#ifndef SOLVANE_SERVER_SERVER_SEND_PROGRAMS_H_
#define SOLVANE_SERVER_SERVER_SEND_PROGRAMS_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "solvane/delivery/send_job.h"
#include "solvane/server/heartbeat.h"
#include "solvane/server/task_document.h"

namespace solvane::server {

// One server-mode delivery: the direct-mode job (its client's queue goes to the relay) plus
// what the card part needs. The card's progress is written by the worker and read by hosts.
struct ServerSendJob : delivery::SendJob {
  // Set at construction.
  CardId card_id = {};
  Relay relay;
  uint32_t task_id = 0;
  std::string task_relay_path;
  std::filesystem::path task_document;  // the local copy, deleted when the worker ends
  uint32_t task_document_size = 0;

  std::atomic<int32_t> card_percent{0};
};

// Checks the arguments (272 before anything is sent), prepares the card, writes the playlist,
// checks the card's space and the relay login, then starts the job: 0 with `*handle` set, or
// the reason, with no job left behind.
Result SendProgramsThroughRelay(const uint8_t* card_id, uint32_t storage, const void* playlist,
                                const char16_t* working_dir, const Relay& relay,
                                delivery::JobHandle* handle);

// The card's download progress of a live server-mode job: 0, or 270.
Result DownloadProgress(delivery::JobHandle handle, int32_t* percent);

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_SERVER_SEND_PROGRAMS_H_
