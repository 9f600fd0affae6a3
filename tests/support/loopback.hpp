#pragma once
// Test helpers for code that serves loopback sockets on a thread of its own: a client that talks
// to a port like a browser would, and a stand-in for the event loop that keeps what is sent to it
// until the test thread runs it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/services.hpp"
#include "platform/task_runtime.hpp"

namespace qen::test {

// Connects to 127.0.0.1:`port`, sends `request`, and reads until the server closes the
// connection (at most `limit`). nullopt when the connection could not be made.
std::optional<std::string> exchange(std::uint16_t port, const std::string& request,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

// Connects to 127.0.0.1:`port` and at once resets the connection (a close with zero linger), the
// way a browser that gives up on a page can. False when the connection could not be made.
bool connect_and_reset(std::uint16_t port);

// Connects, sends `partial`, then sends nothing more: the connection stays open until the server
// closes it; what the server answered (at most `limit`).
std::optional<std::string> stall_after(std::uint16_t port, const std::string& partial,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// A connection the test keeps open while it does other things: it sends what it is told and
// reads the server's answer only when asked. Closed when it goes.
class HeldConnection {
 public:
  explicit HeldConnection(std::uint16_t port);
  HeldConnection(HeldConnection&& other) noexcept;
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  ~HeldConnection();

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Whether the server has answered or closed the connection by now (no waiting).
  bool answered() const;
  // What the server sent until it closed the connection (at most `limit`); nullopt when it was
  // still open at the end of `limit`.
  std::optional<std::string> read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  std::intptr_t fd_ = -1;  // a descriptor, or a SOCKET on Windows
};

// Whether something accepts connections on 127.0.0.1:`port` now.
bool accepts_connections(std::uint16_t port);

// Waits (at most `limit`) until nothing accepts connections on `port` any more.
bool wait_port_closed(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Tasks whose run_on_loop keeps the function for the test thread: the fake toolkit runs its
// window operations only on the thread that made it. What is spawned in a group (a listener, a
// read) runs on a real task runtime, as it would in the program.
class LoopQueue : public platform::Tasks {
 public:
  void spawn(std::function<void()> task) override { run_on_loop(std::move(task)); }
  void spawn_after(std::chrono::milliseconds, std::function<void()> task) override {
    run_on_loop(std::move(task));
  }
  Status spawn_in(platform::TaskGroup group, std::function<void()> task) override {
    return runtime_.spawn(group, std::move(task));
  }
  void run_on_loop(std::function<void()> fn) override;

  // Waits (at most `limit`) for one function and runs it on the calling thread.
  bool run_one(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  platform::TaskRuntime runtime_{1};  // last: it ends first, and its tasks may use the queue
};

}  // namespace qen::test
