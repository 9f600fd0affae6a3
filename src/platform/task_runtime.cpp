#include "platform/task_runtime.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "base/report.hpp"

namespace qen::platform {

TaskRuntime::TaskRuntime(unsigned threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  pool_.threads.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) pool_.threads.emplace_back([this] { work(pool_); });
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
    for (Group* group : {&pool_, &readers_, &waiters_}) {
      for (auto& task : group->queue) dropped.push_back(std::move(task));
      group->queue.clear();
    }
  }
  for (Group* group : {&pool_, &readers_, &waiters_}) group->changed.notify_all();
  // Outside the lock: what a dropped task owns (a reply channel) may act as it goes.
  dropped.clear();
  // No thread is added once stopping_ is set, so the lists hold still.
  for (Group* group : {&pool_, &readers_, &waiters_}) {
    for (auto& thread : group->threads) thread.join();
  }
}

TaskRuntime::Group& TaskRuntime::group_of(TaskGroup group) {
  switch (group) {
    case TaskGroup::blocking_reads:
      return readers_;
    case TaskGroup::long_waits:
      return waiters_;
    case TaskGroup::work:
      break;
  }
  return pool_;
}

void TaskRuntime::spawn(std::function<void()> task) { (void)spawn(TaskGroup::work, std::move(task)); }

Status TaskRuntime::spawn(TaskGroup which, std::function<void()> task) {
  if (!task) return {};
  Group& group = group_of(which);
  {
    std::unique_lock lock(tasks_mutex_);
    if (stopping_) return {};
    group.queue.push_back(std::move(task));
    // The readers and the waiters are started as tasks arrive and kept: a thread for each task
    // costs more than most reads, and a long wait must not wait for another one to end. The pool
    // keeps the threads it was made with.
    if (&group != &pool_ && group.queue.size() > group.idle &&
        (group.most == 0 || group.threads.size() < group.most)) {
      try {
        group.threads.emplace_back([this, &group] { work(group); });
      } catch (const std::system_error& e) {
        if (group.threads.empty()) {
          std::function<void()> refused = std::move(group.queue.back());
          group.queue.pop_back();
          lock.unlock();
          // What the task owns goes outside the lock, as it would after running.
          refused = nullptr;
          return fail(e.code().message());
        }
        // One of the group's threads takes it in its turn.
      }
    }
  }
  group.changed.notify_one();
  return {};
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

void TaskRuntime::work(Group& group) {
  std::unique_lock lock(tasks_mutex_);
  for (;;) {
    ++group.idle;
    group.changed.wait(lock, [&] { return stopping_ || !group.queue.empty(); });
    --group.idle;
    if (stopping_) return;
    std::function<void()> task = std::move(group.queue.front());
    group.queue.pop_front();
    lock.unlock();
    // A task that throws must not take the worker (and with it the process) down; the command
    // tasks catch their own and name the command, so only an unnamed task's arrives here.
    try {
      task();
    } catch (const std::exception& e) {
      report_problem(std::string("a task ended with an exception: ") + e.what());
    } catch (...) {
      report_problem("a task ended with an exception of unknown type");
    }
    // What the task holds goes before the lock is taken again.
    task = nullptr;
    lock.lock();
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
