// The server-mode delivery exports: programs, schedules and firmware through an FTP relay, and
// the dynamic areas over a card's session.
#include <array>
#include <string>

#include "solvane.h"

#include "solvane/delivery/send_job.h"
#include "solvane/dynamic/dynamic_commands.h"
#include "solvane/platform/process.h"
#include "solvane/sdk/guarded.h"
#include "solvane/server/listener.h"
#include "solvane/server/server_maintenance.h"
#include "solvane/server/server_send_programs.h"

using solvane::delivery::JobHandle;
using solvane::delivery::JobKind;
using solvane::sdk::Guarded;
using solvane::server::CLedDevice;
using solvane::server::Relay;
using solvane::server::RunSessionCommand;
namespace dynamic = solvane::dynamic;

namespace {

// The pointer a host holds is the job handle under another type. It is cast back and not
// dereferenced here, so a null one reaches the delivery calls as a plain handle value.
JobHandle HandleOf(const Server_SendJob* job) { return reinterpret_cast<JobHandle>(job); }

// The relay arguments checked (272 when a task could not carry them), then `deliver`.
template <class Deliver>
int32_t ThroughRelay(const char* ip, int32_t port, const char* user, const char* password,
                     Deliver deliver) {
  // The relay lives until this function returns, so a `deliver` that starts work going on
  // afterwards must not keep the reference.
  Relay relay;
  if (int32_t r = solvane::server::ParseRelay(ip, port, user, password, &relay); r != RESULT_OK) {
    return r;
  }
  return deliver(relay);
}

}  // namespace

extern "C" {

// ---- programs --------------------------------------------------------------------------------

SOLVANE_API Server_SendJob* SOLVANE_CALL
Server_SendPrograms(const uint8_t* card_id, uint32_t storage, KZ_Playlist* playlist,
                    const solvane_char16* working_dir, const char* relay_ip, int32_t relay_port,
                    const char* relay_user, const char* relay_password, int32_t* result) {
  // The return value is the job, so the result code travels through `result`. Guarded receives
  // that pointer too, with a null job to return in place of a real one.
  return Guarded(
      [&]() -> Server_SendJob* {
        if (result == nullptr) return nullptr;  // nowhere to say why: nothing is started
        JobHandle handle = 0;
        // The innermost call fills `handle`, and it counts just when `r` is RESULT_OK. After a
        // failure, the relay check included, the host gets a null job and finds the code in
        // *result.
        const int32_t r =
            ThroughRelay(relay_ip, relay_port, relay_user, relay_password, [&](const Relay& relay) {
              return solvane::server::SendProgramsThroughRelay(card_id, storage, playlist,
                                                               working_dir, relay, &handle);
            });
        *result = r;
        return r == RESULT_OK ? reinterpret_cast<Server_SendJob*>(handle) : nullptr;
      },
      static_cast<Server_SendJob*>(nullptr), result);
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetSendProcess(Server_SendJob* job,
                                                       int32_t* overall_percent,
                                                       int32_t* file_percent) {
  return Guarded([&] {
    // Both outputs are required, even from a host that wants one of the figures. The braces give
    // the lambda's two returns the same type, which deducing its return type requires.
    if (overall_percent == nullptr || file_percent == nullptr) {
      return int32_t{RESULT_INVALID_ARGUMENT};
    }
    return solvane::delivery::JobProgress(HandleOf(job), overall_percent, file_percent,
                                          JobKind::kServer);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetDownProcess(Server_SendJob* job, int32_t* percent) {
  return Guarded([&] {
    // Unlike the neighbouring job calls, this one asks the server side rather than the delivery
    // module, and passes no JobKind.
    if (percent == nullptr) return int32_t{RESULT_INVALID_ARGUMENT};
    return solvane::server::DownloadProgress(HandleOf(job), percent);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_CancelSend(Server_SendJob* job) {
  return Guarded([&] { return solvane::delivery::CancelJob(HandleOf(job), JobKind::kServer); });
}

SOLVANE_API int32_t SOLVANE_CALL Server_GetSendResult(Server_SendJob* job, int32_t* result) {
  return Guarded([&] {
    // Two codes are in play: the return value answers for the query and *result is the place for
    // the job's own outcome. A host reads the return value first.
    if (result == nullptr) return int32_t{RESULT_INVALID_ARGUMENT};
    return solvane::delivery::FinalResult(HandleOf(job), result, JobKind::kServer);
  });
}

// ---- schedule and firmware ---------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Server_SwitchOnTime(
    const uint8_t* card_id, const char* on0, const char* off0, const char* on1, const char* off1,
    const char* on2, const char* off2, const char* on3, const char* off3, const char* relay_ip,
    int32_t relay_port, const char* relay_user, const char* relay_password) {
  // The eight strings go on as on/off pairs in order, so pair n takes elements 2n and 2n+1: on2 is
  // element 4 and off2 element 5. The order must match what SwitchOnTimeThroughRelay expects,
  // since the compiler cannot tell the strings apart.
  return Guarded([&] {
    return ThroughRelay(relay_ip, relay_port, relay_user, relay_password, [&](const Relay& relay) {
      return solvane::server::SwitchOnTimeThroughRelay(
          card_id, {on0, off0, on1, off1, on2, off2, on3, off3}, relay);
    });
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_Update(const uint8_t* card_id, const solvane_char16* digest,
                                               const solvane_char16* package, const char* relay_ip,
                                               int32_t relay_port, const char* relay_user,
                                               const char* relay_password) {
  // No job is handed out here: the returned code is all the host gets. `digest` and `package`
  // share a type, so swapping them would still compile.
  return Guarded([&] {
    return ThroughRelay(relay_ip, relay_port, relay_user, relay_password, [&](const Relay& relay) {
      return solvane::server::UpdateThroughRelay(card_id, digest, package, relay);
    });
  });
}

// ---- dynamic areas -----------------------------------------------------------------------------

SOLVANE_API int32_t SOLVANE_CALL Server_UpdateDynamicArea(const uint8_t* card_id,
                                                          KZ_DynamicArea* area) {
  return Guarded([&]() -> int32_t {
    // Held in a local for the whole call, because the log belongs to the listener and is written
    // again at the end, possibly after a Server_Close from another thread.
    auto listener = solvane::server::CurrentListener();
    if (listener) {
      listener->log().Write("dynamicthread" + std::to_string(solvane::platform::CurrentThreadId()) +
                            "process:" + std::to_string(solvane::platform::CurrentProcessId()));
    }
    if (card_id == nullptr) {
      return solvane::sdk::Fail(RESULT_INVALID_ARGUMENT, "the card identifier is null");
    }
    // Found before the area is read, so a card that is not connected returns without `area`
    // reaching TakeAreaDocument.
    auto session = solvane::server::FindSession(solvane::server::ToCardId(card_id));
    if (!session) return solvane::sdk::Fail(RESULT_NO_CONNECTION, "the card is not connected");
    dynamic::AreaDocument document;
    // RunSessionCommand's steps are spelled out so that the document is taken before the card's
    // turn: a refused area neither waits for another command nor logs in.
    const int32_t r =
        dynamic::TakeAreaDocument(area, &document)
            ? solvane::server::RunOnSession(
                  session, [&](CLedDevice& s) { return dynamic::ShowArea(s, document); })
            : int32_t{RESULT_INVALID_ARGUMENT};
    // Written after a refused area or a failed command as well, so it marks the end of the attempt
    // and not its success. The early returns above leave just the first log line.
    listener->log().Write("finish");
    return r;
  });
}

SOLVANE_API int32_t SOLVANE_CALL Server_RemoveDynamicArea(const uint8_t* card_id, int32_t area) {
  // A null `card_id` is answered inside RunSessionCommand, before the lambda runs. The area number
  // is passed on as given.
  return Guarded([&] {
    return RunSessionCommand(card_id, [&](CLedDevice& s) { return dynamic::RemoveArea(s, area); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL _Server_SaveDynamicArea(const uint8_t* card_id, int32_t area) {
  // Capturing `area` by reference works because RunSessionCommand calls the lambda before it
  // returns. The wait for another command to the same card can take up to 60 s.
  return Guarded([&] {
    return RunSessionCommand(card_id, [&](CLedDevice& s) { return dynamic::SaveArea(s, area); });
  });
}

SOLVANE_API int32_t SOLVANE_CALL _Server_DelSaveDynamicArea(const uint8_t* card_id) {
  // ForgetSavedAreas receives the session alone, so a host cannot name a single area here.
  return Guarded([&] {
    return RunSessionCommand(card_id, [](CLedDevice& s) { return dynamic::ForgetSavedAreas(s); });
  });
}

}  // extern "C"
