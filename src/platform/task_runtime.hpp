#pragma once
// The task runtime: a fixed pool of worker threads and one timer thread, no toolkit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace qen::platform {

class TaskRuntime {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TaskRuntime(unsigned threads = 0);  // 0: a fixed pool sized from the hardware (at least 2)
  // Stops the workers and the timer thread; tasks not yet started and pending timers are dropped.
  // Waits for the tasks that are running, so it must not be called from one of them.
  ~TaskRuntime();

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);  // any thread
  // Runs `task` on a worker after `delay`; the wait holds no worker thread (one timer thread).
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs `task` on a worker once `due` has passed; timers due at the same time start in the order
  // they were given.
  void spawn_at(Clock::time_point due, std::function<void()> task);

  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct Timer {
    Clock::time_point due;
    std::uint64_t sequence;
    std::function<void()> task;
  };
  struct LaterFirst {
    bool operator()(const Timer& a, const Timer& b) const {
      return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }
  };

  void work();
  void time();

  std::mutex tasks_mutex_;
  std::condition_variable tasks_changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;

  std::mutex timers_mutex_;
  std::condition_variable timers_changed_;
  std::priority_queue<Timer, std::vector<Timer>, LaterFirst> timers_;
  std::uint64_t next_sequence_ = 0;
  bool timers_stopping_ = false;

  std::vector<std::thread> workers_;
  std::thread timer_thread_;
};

}  // namespace qen::platform
