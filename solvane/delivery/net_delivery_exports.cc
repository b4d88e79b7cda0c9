// The direct-mode delivery exports: sending programs, the switch schedule, firmware updates.
#include <array>

#include "solvane.h"

#include "solvane/delivery/firmware_update.h"
#include "solvane/delivery/send_job.h"
#include "solvane/delivery/send_programs.h"
#include "solvane/delivery/switch_schedule.h"
#include "solvane/sdk/guarded.h"

using solvane::delivery::JobHandle;
using solvane::sdk::Guarded;

namespace {

// The pointer is only a number in disguise, such as 0x5e000001 for the first job, and must never
// be dereferenced.
JobHandle HandleOf(const Net_SendJob* job) { return reinterpret_cast<JobHandle>(job); }

}  // namespace

extern "C" {

// Checks, the storage switch, playlist writing and a trial FTP login run on the caller's thread; a
// 0 in `*result` means the job started, not that the programs arrived.
SOLVANE_API Net_SendJob* SOLVANE_CALL Net_SendPrograms(const char* ip, uint32_t storage,
                                                       KZ_Playlist* playlist,
                                                       const solvane_char16* working_dir,
                                                       int32_t* result) {
  return Guarded(
      [&]() -> Net_SendJob* {
        if (result == nullptr) return nullptr;  // nowhere to say why: nothing is started
        JobHandle handle = 0;
        const int32_t r =
            solvane::delivery::SendPrograms(ip, storage, playlist, working_dir, &handle);
        *result = r;
        return r == RESULT_OK ? reinterpret_cast<Net_SendJob*>(handle) : nullptr;
      },
      static_cast<Net_SendJob*>(nullptr), result);
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetSendProcess(Net_SendJob* job, int32_t* overall_percent,
                                                    int32_t* file_percent) {
  return Guarded([&] {
    if (overall_percent == nullptr || file_percent == nullptr)
      return int32_t{RESULT_INVALID_ARGUMENT};
    // The job's result stays 0 until its worker sets one, so 0 here does not mean finished; an
    // ended job gives 270.
    return solvane::delivery::JobProgress(HandleOf(job), overall_percent, file_percent);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_CancelSend(Net_SendJob* job) {
  // Returns without waiting for the worker. A cancel that arrives once the play exchange has begun
  // can still end in a final result of 0.
  return Guarded([&] { return solvane::delivery::CancelJob(HandleOf(job)); });
}

SOLVANE_API int32_t SOLVANE_CALL Net_GetSendResult(Net_SendJob* job, int32_t* result) {
  return Guarded([&] {
    if (result == nullptr) return int32_t{RESULT_INVALID_ARGUMENT};
    // The return value tells whether a final result exists, `*result` how the delivery went: 0
    // with 264 is a finished job whose transfer was incomplete. On 273 or 270 `*result` is left
    // untouched.
    return solvane::delivery::FinalResult(HandleOf(job), result);
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_SwitchOnTime(const char* ip, const char* on0, const char* off0,
                                                  const char* on1, const char* off1,
                                                  const char* on2, const char* off2,
                                                  const char* on3, const char* off3) {
  return Guarded([&] {
    // Pairs are flattened in order, on before off, so on1 and off1 land at indexes 2 and 3.
    return solvane::delivery::SwitchOnTime(ip, {on0, off0, on1, off1, on2, off2, on3, off3});
  });
}

SOLVANE_API int32_t SOLVANE_CALL Net_Update(const char* ip, const solvane_char16* package,
                                            const solvane_char16* digest) {
  // No job is made: the call blocks through both uploads, and Net_CancelSend cannot stop it.
  return Guarded([&] { return solvane::delivery::UpdateFirmware(ip, package, digest); });
}

}  // extern "C"
