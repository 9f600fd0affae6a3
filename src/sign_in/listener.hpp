#pragma once
// The one-shot loopback listener that waits for the browser's return from the sign-in.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/result.hpp"
#include "platform/services.hpp"
#include "platform/windows.hpp"
#include "sign_in/callback.hpp"

namespace qen::sign_in {

// A listening TCP socket on 127.0.0.1, owned: closing it (or destroying it) frees the port.
class LoopbackListener {
 public:
  // Binds 127.0.0.1 port 0, listens, reads the port and switches accepting to non-blocking; the
  // operating system's error text on failure.
  static Result<LoopbackListener> open();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The listener's sense of time, swappable so that tests need not wait out the deadline.
class ListenerClock {
 public:
  virtual ~ListenerClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// The monotonic clock and a real sleep.
const ListenerClock& steady_clock();

struct ListenerTimes {
  std::chrono::seconds deadline{600};
  std::chrono::milliseconds idle{100};      // sleep when no connection waits
  std::chrono::milliseconds receive{5000};  // per connection, for each read
};

// What the listener reaches: windows only through run_on_loop, the rest from its own thread.
struct ListenerServices {
  platform::Windows& windows;
  platform::Events& events;
  platform::Tasks& tasks;
  platform::UserPlaces& places;
};

// Serves `listener` until an accepted return, the deadline, a newer sign-in (when `current` no
// longer holds `generation`) or an accept error; then closes it. An accepted return is answered
// and its connection closed before the main window is brought to the front and the pages get
// the event.
void sign_in_listener(LoopbackListener listener, std::uint64_t generation,
                      const std::atomic<std::uint64_t>& current, const ListenerClock& clock,
                      const ListenerTimes& times, const ListenerServices& services);

// Brings the main window to the front and sends the event; drops the result when there is no
// main window. Event-loop thread only.
void deliver(platform::Windows& windows, platform::Events& events, const Callback& callback);

// The event's payload: {"to", "token", "error"} in that order, null for an absent parameter.
Json event_payload(const Callback& callback);

}  // namespace qen::sign_in
