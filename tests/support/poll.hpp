#pragma once
// Waiting in tests for something another thread or process makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace qen::test {

// Checks `done` until it holds, up to `limit`, which only keeps a broken run from hanging: a
// guard, never a speed requirement. True when `done` held.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qen::test
