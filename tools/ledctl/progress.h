// How ledctl shows a long step to people: a progress bar, and a note while an export waits.
#ifndef SOLVANE_TOOLS_LEDCTL_PROGRESS_H_
#define SOLVANE_TOOLS_LEDCTL_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace ledctl {

// A bar on standard error. On a terminal it is one line drawn over as the figures change;
// elsewhere (a log file, a pipe) it is a plain line each time another tenth is done, so that a
// log holds at most eleven of them. Belongs to one thread.
class ProgressBar {
 public:
  // `shown` false: draws nothing (a --json answer is the one object on standard output).
  explicit ProgressBar(bool shown);
  ~ProgressBar() { End(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `percent` fills the bar; `figures` follow it on the line.
  void Show(int percent, const std::string& figures);
  // A line of its own, below the bar.
  void Note(const std::string& text);
  // Ends the line the bar is drawn on.
  void End();

  static std::string Bar(int percent);

 private:
  const bool shown_;
  const bool terminal_;
  int last_tenth_ = -1;
  std::string last_line_;
  bool line_open_ = false;  // a drawn-over line without its newline yet
};

// An export that has not returned by then is waiting for something a person should hear of:
// past the 3 s a connection may take, so that an absent card is not taken for a slow one.
inline constexpr std::chrono::milliseconds kNoteAfter{3500};

// Runs `call` (an export) on a thread of its own and waits for it; once it has taken longer
// than `quiet`, prints `note` ("waiting for the card to restart, about 13 s") on standard error.
// Returns the call's result, with `*cause` the SDK's cause of its failure, read on that thread.
int32_t RunNoted(const std::function<int32_t()>& call, const std::string& note,
                 std::chrono::milliseconds quiet, std::string* cause);

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_PROGRESS_H_
