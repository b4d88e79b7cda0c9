#include "solvane/sdk/last_error.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "solvane.h"

#include "solvane/platform/trace.h"

namespace solvane::sdk {

namespace {

// A cause is one line of bounded length: reply lines and paths come from outside.
constexpr size_t kCauseBytes = 512;
// Notes kept per scope: the first and the latest ones matter, a retry loop must not grow it.
constexpr size_t kNotesKept = 16;

struct Note {
  int32_t code;  // RESULT_OK when the site did not know the code
  std::string text;
};

struct ThreadCauses {
  int depth = 0;
  std::vector<Note> notes;  // of the outermost open scope
  std::string last_error;
};

ThreadCauses& Mine() {
  thread_local ThreadCauses causes;
  return causes;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
size_t CutAtCharacter(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  text.resize(CutAtCharacter(text, kCauseBytes));
  return text;
}

void Record(int32_t code, std::string cause) {
  cause = OneLine(std::move(cause));
  platform::Trace("solvane: " + cause);
  ThreadCauses& mine = Mine();
  if (mine.depth == 0) return;  // no export or job is listening on this thread
  if (mine.notes.size() >= kNotesKept) mine.notes.erase(mine.notes.begin() + 1);
  mine.notes.push_back({code, std::move(cause)});
}

}  // namespace

int32_t Fail(int32_t code, std::string cause) {
  Record(code, std::move(cause));
  return code;
}

void NoteCause(std::string cause) { Record(RESULT_OK, std::move(cause)); }

size_t CauseMark() { return Mine().notes.size(); }

void DropCausesSince(size_t mark) {
  std::vector<Note>& notes = Mine().notes;
  if (mark < notes.size())
    notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(mark), notes.end());
}

CauseScope::CauseScope() : outermost_(Mine().depth == 0) {
  ThreadCauses& mine = Mine();
  if (outermost_) mine.notes.clear();
  ++mine.depth;
}

CauseScope::~CauseScope() {
  ThreadCauses& mine = Mine();
  --mine.depth;
  if (outermost_) mine.notes.clear();
}

std::string CauseScope::CauseOf(int32_t result) const {
  const std::vector<Note>& notes = Mine().notes;
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    if (it->code == result) return it->text;
  }
  if (!notes.empty()) return notes.front().text;
  return ResultText(result);
}

void CauseScope::Commit(int32_t result) const {
  if (outermost_) Mine().last_error = CauseOf(result);
}

void CauseScope::CommitText(std::string cause) const {
  if (outermost_) Mine().last_error = OneLine(std::move(cause));
}

bool CausesNoted() { return !Mine().notes.empty(); }

const std::string& LastError() { return Mine().last_error; }

void SetLastError(std::string cause) { Mine().last_error = OneLine(std::move(cause)); }

bool IsCardReason(int32_t result) {
  switch (result) {
#define SOLVANE_RESULT_CASE(name, value, text) case value:
    SOLVANE_RESULT_CODES(SOLVANE_RESULT_CASE)
#undef SOLVANE_RESULT_CASE
    return false;
  }
  return result >= 1 && result <= 0xFFFF;
}

const char* ResultName(int32_t result) {
  switch (result) {
#define SOLVANE_RESULT_NAME(name, value, text) \
  case value:                                  \
    return #name;
    SOLVANE_RESULT_CODES(SOLVANE_RESULT_NAME)
#undef SOLVANE_RESULT_NAME
  }
  return IsCardReason(result) ? "RESULT_CARD_REASON" : "RESULT_UNKNOWN";
}

const char* ResultText(int32_t result) {
  switch (result) {
#define SOLVANE_RESULT_TEXT(name, value, text) \
  case value:                                  \
    return text;
    SOLVANE_RESULT_CODES(SOLVANE_RESULT_TEXT)
#undef SOLVANE_RESULT_TEXT
  }
  if (!IsCardReason(result)) return "not a result code of this SDK";
  // The number has to be in the text, so it cannot be static: one buffer per thread, valid
  // until the same thread asks again.
  thread_local char reason[48];
  std::snprintf(reason, sizeof reason, "the card refused: reason %d", static_cast<int>(result));
  return reason;
}

int32_t CopyOut(const std::string& text, char* buffer, int32_t capacity) {
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) return -1;
  if (capacity > 0) {
    const size_t n = CutAtCharacter(text, static_cast<size_t>(capacity) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

}  // namespace solvane::sdk
