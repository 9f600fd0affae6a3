#pragma once
// A task's end as something to wait for. The end comes when the task's last copy goes: after it
// ran, or when a runtime that was ending dropped it unrun. Only then has nothing of the task any
// use left for what it borrowed, so whoever lent it something waits for this, not for a flag the
// task sets as it returns (a dropped task never runs to set one).

#include <condition_variable>
#include <memory>
#include <mutex>

namespace qen::platform {

class TaskEnd {
 public:
  TaskEnd() = default;

  // Captured by the task; made once per end.
  std::shared_ptr<void> marker() const {
    return std::shared_ptr<void>(nullptr, [state = state_](void*) {
      {
        std::lock_guard lock(state->mutex);
        state->ended = true;
      }
      state->changed.notify_all();
    });
  }

  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ended; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qen::platform
