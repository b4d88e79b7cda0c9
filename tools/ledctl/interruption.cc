#include "interruption.h"

namespace ledctl {

namespace {

// Counters rather than flags, so that nested scopes each see what arrived during their own time.
volatile std::sig_atomic_t interrupts = 0;
volatile std::sig_atomic_t terminations = 0;

void Caught(int signal) {
  if (signal == SIGTERM) {
    terminations = terminations + 1;
  } else {
    interrupts = interrupts + 1;
  }
}

}  // namespace

Interruption::Interruption()
    : interrupts_at_start_(interrupts),
      terminations_at_start_(terminations),
      previous_int_(std::signal(SIGINT, Caught)),
      previous_term_(std::signal(SIGTERM, Caught)) {}

Interruption::~Interruption() {
  std::signal(SIGINT, previous_int_);
  std::signal(SIGTERM, previous_term_);
  if (terminations != terminations_at_start_) std::raise(SIGTERM);
}

bool Interruption::caught() const {
  return interrupts != interrupts_at_start_ || terminations != terminations_at_start_;
}

}  // namespace ledctl
