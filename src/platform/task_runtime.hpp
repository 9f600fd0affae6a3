#pragma once
// The task runtime: the program's one owner of threads besides the event loop. A fixed pool of
// worker threads, a few threads for blocking reads, threads for long waits and one timer thread,
// no toolkit.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/services.hpp"

namespace qen::platform {

class TaskRuntime {
 public:
  using Clock = std::chrono::steady_clock;

  // The threads of the blocking reads: a page asks for its files in bursts, and more readers than
  // this only queue at the disk.
  static constexpr unsigned k_readers = 4;

  explicit TaskRuntime(unsigned threads = 0);  // 0: a fixed pool sized from the hardware (at least 2)
  // Stops every thread; tasks not yet started and pending timers are dropped. Waits for the tasks
  // that are running (a long wait must end on the stop token), so it must not be called from one
  // of them.
  ~TaskRuntime();

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);  // any thread; the fixed pool
  // Runs `task` in `group`; the system's text when no thread could be started for a group that
  // has none yet (the task is then dropped). A runtime that is stopping drops it silently. Any
  // thread.
  Status spawn(TaskGroup group, std::function<void()> task);
  // Runs `task` on a worker after `delay`; the wait holds no worker thread (one timer thread).
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs `task` on a worker once `due` has passed; timers due at the same time start in the order
  // they were given.
  void spawn_at(Clock::time_point due, std::function<void()> task);

  unsigned worker_count() const { return static_cast<unsigned>(pool_.threads.size()); }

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
  // A queue and the threads that take from it, all under tasks_mutex_.
  struct Group {
    explicit Group(unsigned most_threads) : most(most_threads) {}
    std::deque<std::function<void()>> queue;
    std::condition_variable changed;
    std::vector<std::thread> threads;
    unsigned idle = 0;
    const unsigned most;  // 0: as many as tasks wait
  };

  Group& group_of(TaskGroup group);
  void work(Group& group);
  void time();

  std::mutex tasks_mutex_;
  Group pool_{0};
  Group readers_{k_readers};
  Group waiters_{0};
  bool stopping_ = false;

  std::mutex timers_mutex_;
  std::condition_variable timers_changed_;
  std::priority_queue<Timer, std::vector<Timer>, LaterFirst> timers_;
  std::uint64_t next_sequence_ = 0;
  bool timers_stopping_ = false;

  std::thread timer_thread_;
};

}  // namespace qen::platform
