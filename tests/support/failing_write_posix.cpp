/*
 * Lowers the soft file-size limit to 8 bytes for the object's lifetime, then restores the limit
 * and the signal handler. It covers the whole process, so the target path is not needed.
 */
#include <signal.h>
#include <sys/resource.h>

#include "support/failing_write.hpp"

namespace qen::test {

struct FailingWrite::State {
  rlimit saved{};
  void (*old_handler)(int) = nullptr;
  bool armed = false;
};

FailingWrite::FailingWrite(const std::filesystem::path&) : state_(std::make_unique<State>()) {
  state_->armed = ::getrlimit(RLIMIT_FSIZE, &state_->saved) == 0;
  state_->old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = state_->saved;
  // The hard limit stays, so the soft one can be raised again without privileges.
  lower.rlim_cur = 8;
  state_->armed = state_->armed && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
}

FailingWrite::~FailingWrite() {
  ::setrlimit(RLIMIT_FSIZE, &state_->saved);
  ::signal(SIGXFSZ, state_->old_handler);
}

bool FailingWrite::armed() const { return state_->armed; }

}  // namespace qen::test
