// Why a call failed, in one line a person can read: noted where the failure is known, kept per
// thread, and handed to the host through Sdk_GetLastError.
//
// Every export runs inside a CauseScope (Guarded opens it). Failure sites call Fail or
// NoteCause while the scope is open; when the export returns a failure, the scope's cause
// becomes the thread's last error. An export that succeeds leaves the last error as it was, so
// causes noted on the way to a success (a retry that worked) are dropped with the scope.
// A worker thread opens a scope of its own and keeps the cause with its job.
//
// A cause never holds a secret: callers never put a password or key into the text.
#ifndef SOLVANE_SDK_LAST_ERROR_H_
#define SOLVANE_SDK_LAST_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace solvane::sdk {

// Notes `cause` for the failure `code` it leads to, and traces it. Returns `code`, so a failure
// site reads `return Fail(RESULT_NO_REPLY, "...")`.
int32_t Fail(int32_t code, std::string cause);
// The same where the code is decided further up (an operation that returns bool).
void NoteCause(std::string cause);

// For a step whose failure the caller tolerates (an optional query, the logout): causes
// noted after CauseMark() are dropped again by DropCausesSince.
size_t CauseMark();
void DropCausesSince(size_t mark);
// Runs `step`, whose failure the caller ignores, and drops the causes it noted.
template <class Step>
void Tolerated(Step&& step) {
  const size_t mark = CauseMark();
  (void)step();
  DropCausesSince(mark);
}

// Opens a scope on this thread; scopes nest, and only the outermost one collects causes and
// commits them. Not copyable; lives on the stack of the thread that opened it.
class CauseScope {
 public:
  CauseScope();
  ~CauseScope();
  CauseScope(const CauseScope&) = delete;
  CauseScope& operator=(const CauseScope&) = delete;

  // The cause of `result`: the latest cause noted for this very code, else the first cause
  // noted (later ones are usually its consequences), else the code's own description.
  std::string CauseOf(int32_t result) const;
  // Makes CauseOf(result) the thread's last error, when this is the outermost scope.
  void Commit(int32_t result) const;
  // Makes `cause` the thread's last error as it stands (a job's cause read by its owner).
  void CommitText(std::string cause) const;

 private:
  bool outermost_;
};

// Whether the open scope on this thread has noted any cause.
bool CausesNoted();

// The calling thread's last error ("" before any failure).
const std::string& LastError();
// Sets it directly (tests; and exports that report a cause kept elsewhere).
void SetLastError(std::string cause);

// The texts behind Sdk_GetResultName and Sdk_GetResultText.
const char* ResultName(int32_t result);
const char* ResultText(int32_t result);
// Whether `result` is a reason code of the card's own (neither 0 nor one of the SDK's codes).
bool IsCardReason(int32_t result);

// Copies `text` into `buffer` as Sdk_GetLastError does: at most capacity - 1 bytes, cut at a
// UTF-8 character boundary, always terminated; returns the full length of `text`, or -1 for a
// negative capacity or a null buffer with room.
int32_t CopyOut(const std::string& text, char* buffer, int32_t capacity);

}  // namespace solvane::sdk

#endif  // SOLVANE_SDK_LAST_ERROR_H_
