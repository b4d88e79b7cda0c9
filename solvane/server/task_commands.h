// The three commands about a task document: the notification that hands it to the card, the
// card's download progress, and the cancel.
#ifndef SOLVANE_SERVER_TASK_COMMANDS_H_
#define SOLVANE_SERVER_TASK_COMMANDS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "solvane/protocol/led_packet.h"
#include "solvane/server/task_document.h"

namespace solvane::server {

inline constexpr size_t kNotificationSize = 298;

// 4/16: where the document is, how large, and the relay account to fetch it with. The caller
// has checked that every text fits its field (ParseRelay, kTaskPathField).
std::array<uint8_t, kNotificationSize> NotificationPayload(const Relay& relay,
                                                           const std::string& document_path,
                                                           uint32_t document_size);

Result NotifyTask(protocol::CLedPacket& session, const Relay& relay,
                  const std::string& document_path, uint32_t document_size);
// 4/20: the card's percent for the task.
Result QueryTaskProgress(protocol::CLedPacket& session, uint32_t task_id, int32_t* percent);
// 4/22. Its outcome changes nothing for any caller.
void CancelTask(protocol::CLedPacket& session, uint32_t task_id);

// What a progress loop reports to, and listens to; both may be null.
struct TaskWatch {
  const std::atomic<bool>* cancel = nullptr;
  std::atomic<int32_t>* percent = nullptr;
};

// Asks for the card's progress every 500 ms until it reaches 100 %: 0 then, and 0 too when
// `cancel` was set (the task is cancelled on the card). A failed query cancels the task and
// gives its code; a percent that stays the same for the stall limit cancels it and gives 264.
Result FollowTaskProgress(protocol::CLedPacket& session, uint32_t task_id,
                          const TaskWatch& watch = {});

// Test hooks: the stall limit (120 s) and the pause between queries (500 ms).
void SetTaskStallLimitMillis(uint32_t millis);
void SetTaskPollMillis(uint32_t millis);

}  // namespace solvane::server

#endif  // SOLVANE_SERVER_TASK_COMMANDS_H_
