/*
 * Builds the task commands for a card and polls the card until its download ends. NotifyTask goes
 * first; FollowTaskProgress then repeats QueryTaskProgress and calls CancelTask when it gives up
 * or is told to stop. The payload builders write numbers low byte first at fixed offsets. The
 * stall limit and the poll pause are shared by all running loops.
 */
#include "solvane/server/task_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "solvane.h"

#include "solvane/platform/tick.h"
#include "solvane/protocol/exchange.h"
#include "solvane/sdk/last_error.h"
#include "solvane/util/bytes.h"

namespace solvane::server {

namespace {

constexpr uint8_t kTaskGroup = 4;
constexpr uint8_t kNotifyCode = 16;
constexpr uint8_t kProgressCode = 20;
constexpr uint8_t kCancelCode = 22;
constexpr char kTaskDirectory[] = "/task";

// Atomic because a setter may run while a loop polls; the loop reads both values afresh each
// round, so a change acts on tasks already being followed.
std::atomic<uint32_t> stall_limit_ms{120000};
std::atomic<uint32_t> poll_ms{500};

// Writes no terminating zero and cuts off text beyond the width. The rest of the field stays zero
// only because the caller cleared the payload first.
void PutText(uint8_t* field, size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

std::array<uint8_t, 4> TaskIdPayload(uint32_t task_id) {
  std::array<uint8_t, 4> payload;
  util::PutLe32(payload.data(), task_id);
  return payload;
}

}  // namespace

std::array<uint8_t, kNotificationSize> NotificationPayload(const Relay& relay,
                                                           const std::string& document_path,
                                                           uint32_t document_size) {
  // The offsets leave 16 bytes each for user and password and 128 for each path, ending at 170 +
  // 128 = 298. The width constants must agree with them, or one field would run into the next.
  std::array<uint8_t, kNotificationSize> p{};
  std::memcpy(p.data(), relay.ip.bytes, 4);
  util::PutLe16(p.data() + 4, relay.port);
  util::PutLe32(p.data() + 6, document_size);
  PutText(p.data() + 10, kRelayTextField, relay.user);
  PutText(p.data() + 26, kRelayTextField, relay.password);
  PutText(p.data() + 42, kTaskPathField, document_path);
  PutText(p.data() + 170, kTaskPathField, kTaskDirectory);
  return p;
}

Result NotifyTask(protocol::CLedPacket& session, const Relay& relay,
                  const std::string& document_path, uint32_t document_size) {
  return protocol::ExecuteCommand(session, kTaskGroup, kNotifyCode,
                                  NotificationPayload(relay, document_path, document_size));
}

Result QueryTaskProgress(protocol::CLedPacket& session, uint32_t task_id, int32_t* percent) {
  uint8_t data[1024];
  uint32_t n = 0;
  if (Result r = protocol::ExecuteQuery(session, kTaskGroup, kProgressCode, TaskIdPayload(task_id),
                                        data, &n);
      r != RESULT_OK) {
    return r;
  }
  // The percent is the second byte, so an answer of one byte holds none; *percent is then left
  // untouched.
  if (n < 2) return sdk::Fail(RESULT_NO_REPLY, "the card's progress answer is cut short");
  *percent = data[1];
  return RESULT_OK;
}

void CancelTask(protocol::CLedPacket& session, uint32_t task_id) {
  sdk::Tolerated([&] {
    return protocol::ExecuteCommand(session, kTaskGroup, kCancelCode, TaskIdPayload(task_id));
  });
}

Result FollowTaskProgress(protocol::CLedPacket& session, uint32_t task_id, const TaskWatch& watch) {
  // A percent comes from one byte, 0 to 255, so -1 matches none and the first answer counts as a
  // change.
  int32_t last = -1;
  uint32_t last_change = platform::TickCount();
  for (;;) {
    if (watch.cancel != nullptr && watch.cancel->load()) {
      CancelTask(session, task_id);
      return RESULT_OK;
    }
    int32_t percent = 0;
    if (Result r = QueryTaskProgress(session, task_id, &percent); r != RESULT_OK) {
      CancelTask(session, task_id);
      return r;
    }
    // Stored before the test for 100, so a watcher sees the final value too.
    if (watch.percent != nullptr) watch.percent->store(percent);
    if (percent >= 100) return RESULT_OK;
    const uint32_t now = platform::TickCount();
    if (percent != last) {
      last = percent;
      // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
      // is 512 ms. A percent that falls also restarts the wait.
      last_change = now;
    } else if (now - last_change >= stall_limit_ms) {
      // A card that answers but never gets anywhere would hold the delivery for ever.
      CancelTask(session, task_id);
      return sdk::Fail(RESULT_TRANSFER_INCOMPLETE,
                       "the card's download of task " + std::to_string(task_id) + " stayed at " +
                           std::to_string(percent) + " % for " +
                           std::to_string(stall_limit_ms / 1000) + " s");
    }
    platform::SleepMillis(poll_ms);
  }
}

void SetTaskStallLimitMillis(uint32_t millis) { stall_limit_ms = millis; }
void SetTaskPollMillis(uint32_t millis) { poll_ms = millis; }

}  // namespace solvane::server
