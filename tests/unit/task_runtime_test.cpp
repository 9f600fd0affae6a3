#include "platform/task_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qen::platform {
namespace {

using namespace std::chrono_literals;

// A guard against hanging forever when the runtime is broken, not a speed requirement.
constexpr auto k_patience = 30s;

// A latch whose wait gives up after k_patience. Declared before the runtime, so that it outlives
// the tasks that count it down even when a wait has given up.
class Countdown {
 public:
  explicit Countdown(std::ptrdiff_t count) : left_(count) {}
  void count_down() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) reached_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return reached_.wait_for(lock, k_patience, [&] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t left_;
};

TEST(TaskRuntime, RunsTasksOnWorkerThreads) {
  TaskRuntime runtime(2);
  std::promise<std::thread::id> ran_on;
  runtime.spawn([&] { ran_on.set_value(std::this_thread::get_id()); });
  auto future = ran_on.get_future();
  ASSERT_EQ(future.wait_for(k_patience), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(TaskRuntime, DefaultPoolHasAtLeastTwoWorkers) { EXPECT_GE(TaskRuntime().worker_count(), 2u); }

TEST(TaskRuntime, RunsAsManyTasksAtOnceAsItHasWorkers) {
  constexpr unsigned k_workers = 4;
  // Each task waits until all of them have started: that only ends if they run side by side.
  std::mutex mutex;
  std::condition_variable changed;
  unsigned started = 0;
  std::atomic<unsigned> met{0};
  Countdown done(k_workers);
  TaskRuntime runtime(k_workers);
  for (unsigned i = 0; i < k_workers; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      if (changed.wait_for(lock, k_patience, [&] { return started == k_workers; })) ++met;
      lock.unlock();
      done.count_down();
    });
  }
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(met.load(), k_workers);
}

// ... and no more: work that waits holds its worker, and what comes after it waits its turn.
TEST(TaskRuntime, ThePoolKeepsTheWorkersItWasMadeWith) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Countdown done(3);
  TaskRuntime runtime(1);
  for (int i = 0; i < 3; ++i) {
    runtime.spawn([&] {
      const int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      done.count_down();
    });
  }
  EXPECT_EQ(runtime.worker_count(), 1u);
  release.set_value();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(most.load(), 1);
}

TEST(TaskRuntime, RunsEveryOneOfManyTasks) {
  constexpr int k_tasks = 2000;
  std::atomic<int> count{0};
  Countdown done(k_tasks);
  TaskRuntime runtime(4);
  // Spawned from several threads at once, as commands and timers do.
  std::vector<std::thread> spawners;
  for (int s = 0; s < 4; ++s) {
    spawners.emplace_back([&] {
      for (int i = 0; i < k_tasks / 4; ++i)
        runtime.spawn([&] {
          ++count;
          done.count_down();
        });
    });
  }
  for (auto& spawner : spawners) spawner.join();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(count.load(), k_tasks);
}

TEST(TaskRuntime, TimersStartInOrderOfDueTimeAndNeverEarly) {
  struct Case {
    std::string name;
    std::chrono::milliseconds offset;
  };
  const std::vector<Case> cases = {{"c", 30ms}, {"a", 10ms}, {"b1", 20ms}, {"first", 0ms}, {"b2", 20ms}};
  // The order is only defined among timers that were all queued before the first fell due. A run
  // on a machine too busy to queue them within the margin shows nothing, and is made again with a
  // wider margin.
  for (const auto margin : {200ms, 2000ms, 20000ms}) {
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::string> early;
    Countdown done(static_cast<std::ptrdiff_t>(cases.size()));
    TaskRuntime runtime(1);  // one worker: start order is hand-over order
    const auto base = TaskRuntime::Clock::now() + margin;
    for (const auto& c : cases) {
      const auto due = base + c.offset;
      runtime.spawn_at(due, [&, due, name = c.name] {
        const bool too_early = TaskRuntime::Clock::now() < due;
        std::lock_guard lock(mutex);
        order.push_back(name);
        if (too_early) early.push_back(name);
        done.count_down();
      });
    }
    const bool queued_in_time = TaskRuntime::Clock::now() < base;
    ASSERT_TRUE(done.wait());
    std::lock_guard lock(mutex);
    EXPECT_EQ(early, std::vector<std::string>{}) << "these started before they were due";
    if (!queued_in_time) continue;
    EXPECT_EQ(order, (std::vector<std::string>{"first", "a", "b1", "b2", "c"}));
    return;
  }
  FAIL() << "the timers could never be queued before the first of them fell due";
}

TEST(TaskRuntime, SpawnAfterWaitsAtLeastItsDelay) {
  TaskRuntime runtime(2);
  const auto start = TaskRuntime::Clock::now();
  std::promise<TaskRuntime::Clock::time_point> ran_at;
  runtime.spawn_after(50ms, [&] { ran_at.set_value(TaskRuntime::Clock::now()); });
  auto future = ran_at.get_future();
  ASSERT_EQ(future.wait_for(k_patience), std::future_status::ready);
  EXPECT_GE(future.get() - start, 50ms);
}

TEST(TaskRuntime, WaitingTimerHoldsNoWorkerAndShutdownDropsIt) {
  std::atomic<bool> timer_ran{false};
  {
    TaskRuntime runtime(1);
    runtime.spawn_after(1h, [&] { timer_ran = true; });
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(k_patience), std::future_status::ready);
  }  // must return at once, not after the hour
  EXPECT_FALSE(timer_ran.load());
}

// A gate the tasks of a test wait at until it opens; declared before the runtime, as Countdown.
// Opened by OpenAtEnd too, so that a failed assertion does not leave the runtime's end waiting.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, k_patience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct OpenAtEnd {
  Gate& gate;
  ~OpenAtEnd() { gate.open(); }
};

// Reads and long waits have threads of their own: however many of them block, the pool still runs
// commands, and each long wait runs at once beside the others.
TEST(TaskRuntime, BlockedReadsAndLongWaitsHoldNoWorkerOfThePool) {
  constexpr int k_waits = 6;
  Gate gate;
  Countdown waits_started(k_waits);
  Countdown reads_started(1);
  Countdown ended(k_waits + 1);
  TaskRuntime runtime(1);
  const OpenAtEnd opens{gate};
  for (int i = 0; i < k_waits; ++i) {
    ASSERT_TRUE(runtime.spawn(TaskGroup::long_waits, [&] {
      waits_started.count_down();
      gate.wait();
      ended.count_down();
    }));
  }
  ASSERT_TRUE(runtime.spawn(TaskGroup::blocking_reads, [&] {
    reads_started.count_down();
    gate.wait();
    ended.count_down();
  }));
  EXPECT_TRUE(waits_started.wait()) << "a long wait waited for another to end";
  EXPECT_TRUE(reads_started.wait());
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(k_patience), std::future_status::ready)
      << "the pool waited for a read or a long wait";
  gate.open();
  EXPECT_TRUE(ended.wait());
}

// The readers are a few: more reads than readers queue, and all run.
TEST(TaskRuntime, RunsAtMostAFewReadsAtOnce) {
  constexpr int k_reads = 40;
  std::mutex mutex;
  int running = 0;
  int most = 0;
  int started = 0;
  Countdown done(k_reads);
  TaskRuntime runtime(1);
  for (int i = 0; i < k_reads; ++i) {
    ASSERT_TRUE(runtime.spawn(TaskGroup::blocking_reads, [&] {
      {
        std::lock_guard lock(mutex);
        ++started;
        most = std::max(most, ++running);
      }
      std::this_thread::yield();
      {
        std::lock_guard lock(mutex);
        --running;
      }
      done.count_down();
    }));
  }
  ASSERT_TRUE(done.wait());
  std::lock_guard lock(mutex);
  EXPECT_LE(most, static_cast<int>(TaskRuntime::k_readers));
  EXPECT_EQ(started, k_reads);
}

// The end of the runtime drops the reads that wait for a reader, letting go of what each holds,
// before it waits for the reads that run.
TEST(TaskRuntime, TheEndDropsTheReadsThatHaveNotStarted) {
  Gate gate;
  Countdown readers_busy(TaskRuntime::k_readers);
  auto held = std::make_shared<int>(0);
  std::atomic<bool> queued_ran{false};
  {
    auto runtime = std::make_unique<TaskRuntime>(1);
    const OpenAtEnd opens{gate};
    for (unsigned i = 0; i < TaskRuntime::k_readers; ++i) {
      ASSERT_TRUE(runtime->spawn(TaskGroup::blocking_reads, [&] {
        readers_busy.count_down();
        gate.wait();
      }));
    }
    ASSERT_TRUE(readers_busy.wait());
    ASSERT_TRUE(runtime->spawn(TaskGroup::blocking_reads, [&, held] { queued_ran = true; }));
    EXPECT_EQ(held.use_count(), 2);
    // The gate lets the running reads go once the queued one has been let go of, which the end
    // must do before it waits for them (or, failing that, after the patience).
    std::thread opener([&] {
      const auto give_up = std::chrono::steady_clock::now() + k_patience;
      while (held.use_count() > 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      gate.open();
    });
    runtime.reset();
    opener.join();
  }
  EXPECT_FALSE(queued_ran.load());
  EXPECT_EQ(held.use_count(), 1);
}

TEST(TaskRuntime, KeepsWorkingAfterATaskThrowsAndFromWithinTasks) {
  TaskRuntime runtime(1);
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  std::promise<void> nested_ran;
  runtime.spawn([&] { runtime.spawn_after(1ms, [&] { nested_ran.set_value(); }); });
  EXPECT_EQ(nested_ran.get_future().wait_for(k_patience), std::future_status::ready);
}

}  // namespace
}  // namespace qen::platform
