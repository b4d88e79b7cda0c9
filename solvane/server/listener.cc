/*
 * Keeps at most one current listener for the process and runs command sequences on the sessions
 * connected to it. A command given an identifier looks up the session, waits for its turn, logs
 * in, runs the caller's steps, then logs out or drops the session. The slot's lock covers starting
 * and swapping the listener, not the commands, so the listener can be closed while one runs.
 */
#include "solvane/server/listener.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "solvane.h"

#include "solvane/platform/trace.h"
#include "solvane/protocol/login.h"
#include "solvane/sdk/last_error.h"
#include "solvane/sdk/settings.h"
#include "solvane/util/digest.h"

namespace solvane::server {

namespace {

// Owns the current listener. A function-local static, constructed on first use (after the
// settings it reads), is destroyed before them at exit: its destructor closes a listener the
// host left running, so no loop thread outlives the library.
class ListenerSlot {
 public:
  ~ListenerSlot() { Close(); }

  Result Start(uint16_t port) {
    std::lock_guard lock(mu_);
    // A second start succeeds without looking at its port: Start(5005) then Start(6000) stays on
    // 5005 until Close.
    if (current_) return RESULT_OK;
    const sdk::Settings settings = sdk::CurrentSettings();
    CLedBlockServer::Options options;
    // Half the hardware threads, kept within 2 to 4: 6 give 3, 16 give 4, and an unknown count,
    // reported as 0, gives 2.
    options.base.threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    options.base.max_sessions = settings.server_max_sessions;
    options.base.max_retired = settings.server_max_sessions;
    options.log_dir = settings.log_dir;
    auto listener = std::make_shared<CLedBlockServer>(std::move(options));
    const int error = listener->Start(port);
    // A failed start keeps nothing: its socket is closed and no watchdog runs.
    if (error != 0) {
      return sdk::Fail(error, "cannot listen on TCP port " + std::to_string(port) + ": " +
                                  platform::ErrorText(error));
    }
    current_ = std::move(listener);
    return RESULT_OK;
  }

  void Close() {
    std::shared_ptr<CLedBlockServer> listener;
    {
      // The lock covers just the swap, so Start and Current do not wait for Stop. A repeated Close
      // finds null and does nothing.
      std::lock_guard lock(mu_);
      listener.swap(current_);
    }
    if (listener) listener->Stop();
  }

  std::shared_ptr<CLedBlockServer> Current() {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<CLedBlockServer> current_;  // guarded by mu_
};

ListenerSlot& Slot() {
  static ListenerSlot slot;
  return slot;
}

}  // namespace

Result StartListener(uint16_t port) { return Slot().Start(port); }
void CloseListener() { Slot().Close(); }
std::shared_ptr<CLedBlockServer> CurrentListener() { return Slot().Current(); }

CardId ToCardId(const uint8_t* bytes) {
  CardId id;
  std::memcpy(id.data(), bytes, id.size());
  return id;
}

std::shared_ptr<CLedDevice> FindSession(const CardId& card_id) {
  std::shared_ptr<CLedBlockServer> listener = CurrentListener();
  return listener ? listener->Lookup(card_id) : nullptr;
}

Result RunOnSession(const std::shared_ptr<CLedDevice>& session, const SessionCommands& commands,
                    SessionEnding ending) {
  if (!session) return sdk::Fail(RESULT_NO_CONNECTION, "the card is not connected");
  // One reply slot per card: a second sequence would take the first one's replies.
  auto turn = session->TakeTurn(std::chrono::milliseconds(kTurnTimeoutMs));
  if (!turn.held()) {
    return sdk::Fail(RESULT_NO_REPLY, session->Describe() + " was busy with another command for " +
                                          std::to_string(kTurnTimeoutMs / 1000) + " s");
  }
  // A failed login ends the sequence here: no commands and no logout follow, whatever the ending.
  if (Result r = protocol::Login(*session); r != RESULT_OK) return r;
  const Result result = commands(*session);
  if (ending == SessionEnding::kLogout) {
    // Logout also runs after failed commands. What it records is dropped from this mark on, so the
    // caller keeps the cause of the commands' result.
    const size_t ignored = sdk::CauseMark();
    (void)protocol::Logout(*session);
    sdk::DropCausesSince(ignored);
  } else if (result == RESULT_OK) {
    // With no current listener there is no table to leave, but the session is closed all the same.
    if (std::shared_ptr<CLedBlockServer> listener = CurrentListener()) listener->Drop(session);
    session->Close();
  }
  return result;
}

Result RunSessionCommand(const CardId& card_id, const SessionCommands& commands,
                         SessionEnding ending) {
  // This pointer keeps the session allocated for the whole sequence, even if it is retired
  // meanwhile.
  std::shared_ptr<CLedDevice> session = FindSession(card_id);
  if (!session) {
    return sdk::Fail(RESULT_NO_CONNECTION,
                     CurrentListener()
                         ? "no connected card has the identifier " + util::ToHex(card_id)
                         : std::string("no listener runs (Server_Start)"));
  }
  return RunOnSession(session, commands, ending);
}

Result RunSessionCommand(const uint8_t* card_id, const SessionCommands& commands,
                         SessionEnding ending) {
  // Tested before ToCardId, which copies from the pointer unconditionally.
  if (card_id == nullptr) return sdk::Fail(RESULT_INVALID_ARGUMENT, "the card identifier is null");
  return RunSessionCommand(ToCardId(card_id), commands, ending);
}

}  // namespace solvane::server
