/*
 * Draws progress on standard error and runs a slow call with a late notice. Show, Note and End
 * share the record of the last line drawn and whether it still lacks its newline, which decides
 * what must be written before other text.
 */
#include "progress.h"

#include <algorithm>
#include <future>

#include <unistd.h>

#include "solvane.h"

#include "output.h"

namespace ledctl {

ProgressBar::ProgressBar(bool shown) : shown_(shown), terminal_(isatty(2) == 1) {}

std::string ProgressBar::Bar(int percent) {
  constexpr int kWidth = 30;
  // Rounds down, so 99 percent fills 29 of 30 places and only 100 fills the bar. The clamp keeps
  // both string lengths from going negative.
  const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "]";
}

void ProgressBar::Show(int percent, const std::string& figures) {
  if (!shown_) return;
  const std::string line = Bar(percent) + " " + figures;
  if (terminal_) {
    if (line == last_line_) return;
    // Padded to the length of the line it draws over.
    std::string text = "\r" + line;
    if (line.size() < last_line_.size()) text += std::string(last_line_.size() - line.size(), ' ');
    last_line_ = line;
    Print("", text);
    line_open_ = true;
    return;
  }
  // Starting from -1, tenth 0 is printed too; a percentage that falls back prints nothing.
  const int tenth = std::clamp(percent, 0, 100) / 10;
  if (tenth <= last_tenth_) return;
  last_tenth_ = tenth;
  Print("", line + "\n");
}

void ProgressBar::Note(const std::string& text) {
  if (!shown_) return;
  Print("", (line_open_ ? "\n" : "") + text + "\n");
  line_open_ = false;
  // The next Show must draw on the fresh line, even if its text is unchanged.
  last_line_.clear();
}

void ProgressBar::End() {
  if (line_open_) Print("", "\n");
  line_open_ = false;
}

int32_t RunNoted(const std::function<int32_t()>& call, const std::string& note,
                 std::chrono::milliseconds quiet, std::string* cause) {
  // The cause is kept per thread, so it is read here, beside the call. Capturing `call` by
  // reference works because get() below waits for this thread.
  std::future<int32_t> done = std::async(std::launch::async, [&call, cause] {
    const int32_t r = call();
    if (r != RESULT_OK) *cause = LastCause();
    return r;
  });
  if (done.wait_for(quiet) == std::future_status::timeout) Print("", "ledctl: " + note + "\n");
  return done.get();
}

}  // namespace ledctl
