#pragma once
// std::stop_callback, with an end that first waits for a callback another thread has begun.
//
// std::stop_callback's destructor waits for a callback that another thread is running, on a
// semaphore. Where the system has no futex (mingw-w64's GCC 12), the C++ library's semaphore can
// lose that wake-up, and a thread that was woken by the callback and ends before the callback has
// returned then waits for ever (seen under Wine, a stopped sign-in listener about once in 500
// stops). Here the destructor first waits, yielding, until a callback that the stop ran or is
// running has returned; what is left for the library's wait is then the few instructions after
// that return, which its first looks, before any sleep, find done, given a moment.

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <utility>

namespace qen {

template <typename Callback>
class StopCallback {
 public:
  StopCallback(std::stop_token token, Callback callback)
      : token_(token), on_stop_(std::move(token), Run{this, std::move(callback)}) {}
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;
  ~StopCallback() {
    // A stop requested runs every callback still registered, this one included.
    if (token_.stop_requested()) {
      while (!returned_.load(std::memory_order_acquire)) std::this_thread::yield();
#ifdef _WIN32
      // The stopping thread may be held between the callback's return and the library's release
      // of the semaphore for longer than a first look takes (seen under Wine on a loaded machine:
      // a stopped listener's end waited for ever, 2 times in about 20 runs of the suite). A pause
      // lets it get there first; it costs the end of a raced stop, nothing else.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
#endif
    }
  }

 private:
  struct Run {
    StopCallback* self;
    Callback callback;
    void operator()() {
      callback();
      self->returned_.store(true, std::memory_order_release);
    }
  };
  std::stop_token token_;
  std::atomic<bool> returned_{false};
  std::stop_callback<Run> on_stop_;  // last: it goes first, after the wait above
};

}  // namespace qen
