#include "platform/task_runtime.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/report.hpp"

namespace qen::platform {

TaskRuntime::TaskRuntime(unsigned threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  timer_thread_ = std::thread([this] { time(); });
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(timers_mutex_);
    timers_stopping_ = true;
  }
  timers_changed_.notify_all();
  timer_thread_.join();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(tasks_mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  tasks_changed_.notify_all();
  // Outside the lock: what a dropped task owns (a reply channel) may act as it goes.
  dropped.clear();
  for (auto& worker : workers_) worker.join();
}

void TaskRuntime::spawn(std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(tasks_mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  tasks_changed_.notify_one();
}

void TaskRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  spawn_at(Clock::now() + std::max(delay, std::chrono::milliseconds(0)), std::move(task));
}

void TaskRuntime::spawn_at(Clock::time_point due, std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard lock(timers_mutex_);
    if (timers_stopping_) return;
    timers_.push(Timer{due, next_sequence_++, std::move(task)});
  }
  // Only the timer thread waits on this, and it must re-check whenever the earliest timer may
  // have changed.
  timers_changed_.notify_one();
}

void TaskRuntime::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(tasks_mutex_);
      tasks_changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task that throws must not take the worker (and with it the process) down; the command
    // tasks catch their own and name the command, so only an unnamed task's arrives here.
    try {
      task();
    } catch (const std::exception& e) {
      report_problem(std::string("a task ended with an exception: ") + e.what());
    } catch (...) {
      report_problem("a task ended with an exception of unknown type");
    }
  }
}

void TaskRuntime::time() {
  std::unique_lock lock(timers_mutex_);
  for (;;) {
    if (timers_stopping_) return;
    if (timers_.empty()) {
      timers_changed_.wait(lock);
      continue;
    }
    const auto due = timers_.top().due;
    if (Clock::now() < due) {
      timers_changed_.wait_until(lock, due);
      continue;
    }
    // priority_queue::top is const; the task is moved out just before the element is popped.
    auto task = std::move(const_cast<Timer&>(timers_.top()).task);
    timers_.pop();
    // Handing over under the timer lock keeps due-time order among timers that fall due together;
    // the task lock is never taken the other way round.
    spawn(std::move(task));
  }
}

}  // namespace qen::platform
