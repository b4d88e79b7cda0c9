// Ctrl-C and SIGTERM during a long step of a command.
#ifndef SOLVANE_TOOLS_LEDCTL_INTERRUPTION_H_
#define SOLVANE_TOOLS_LEDCTL_INTERRUPTION_H_

#include <csignal>

namespace ledctl {

// While one lives, SIGINT and SIGTERM are caught instead of taking their usual effect, so that a
// long step (a send, a password prompt) can end cleanly: cancel its job, give the terminal its
// echo back. The destructor restores the previous handlers and raises a caught SIGTERM again, so
// that it still ends the program, or `ledctl serve`, once the step has tidied up. Scopes may
// nest; they belong to the thread that runs the commands.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // SIGINT or SIGTERM arrived since this scope began.
  bool caught() const;

 private:
  using Handler = void (*)(int);
  std::sig_atomic_t interrupts_at_start_;
  std::sig_atomic_t terminations_at_start_;
  Handler previous_int_;
  Handler previous_term_;
};

}  // namespace ledctl

#endif  // SOLVANE_TOOLS_LEDCTL_INTERRUPTION_H_
