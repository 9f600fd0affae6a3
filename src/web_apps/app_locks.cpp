/*
 * Runs jobs of one id in turn: an entry in turns_ marks a held turn, and its deque keeps the
 * waiting jobs in arrival order. A job's Done leads to finish, which passes the turn on or erases
 * the entry. Done refers to this object and the Tasks, so both must outlive it.
 */
#include "web_apps/app_locks.hpp"

#include <atomic>
#include <memory>

namespace qen::web_apps {

void AppLocks::run(platform::Tasks& tasks, const std::string& id, Job job) {
  {
    std::lock_guard lock(mutex_);
    auto [it, first] = turns_.try_emplace(id);
    if (!first) {
      it->second.push_back(std::move(job));
      return;
    }
  }
  // Called unlocked, since the job may call Done at once and finish takes mutex_.
  job(done_for(tasks, id));
}

bool AppLocks::busy(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return turns_.count(id) != 0;
}

AppLocks::Done AppLocks::done_for(platform::Tasks& tasks, const std::string& id) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  return [this, &tasks, id, ended] {
    // A repeated call would otherwise end the next job's turn.
    if (!ended->exchange(true)) finish(tasks, id);
  };
}

void AppLocks::finish(platform::Tasks& tasks, const std::string& id) {
  Job next;
  {
    std::lock_guard lock(mutex_);
    auto it = turns_.find(id);
    if (it == turns_.end()) return;
    if (it->second.empty()) {
      turns_.erase(it);
      return;
    }
    next = std::move(it->second.front());
    it->second.pop_front();
  }
  // A task of its own, so that a long chain of waiting jobs never runs nested on one stack.
  tasks.spawn([this, &tasks, id, next = std::move(next)] { next(done_for(tasks, id)); });
}

}  // namespace qen::web_apps
