#pragma once
// The one-shot loopback listener that waits for the browser's return from the sign-in.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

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
  // The socket: a descriptor on POSIX systems, a SOCKET on Windows.
  std::intptr_t socket() const { return fd_; }
  void close();

 private:
  LoopbackListener(std::intptr_t fd, std::uint16_t port) : fd_(fd), port_(port) {}
  std::intptr_t fd_ = -1;
  std::uint16_t port_ = 0;
};

// The listener's sense of time, swappable so that tests can hold it still or move it on.
class ListenerClock {
 public:
  virtual ~ListenerClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The monotonic clock.
const ListenerClock& steady_clock();

struct ListenerTimes {
  std::chrono::seconds deadline{600};
  // The longest the listener waits between two looks at the clock and the generation, so a newer
  // sign-in ends it within about this time. Real time, whatever the clock says.
  std::chrono::milliseconds tick{100};
  // Per connection, from its acceptance to the whole request, however it is split into reads.
  std::chrono::milliseconds budget{5000};
  // Connections read side by side. A browser opens a handful per host (six for HTTP/1.1 in the
  // common ones, a few more with speculative ones), so 32 leaves room for it beside any stray
  // ones, for at most 32 descriptors and 32 x 8 KiB of request bytes.
  std::size_t max_connections = 32;
};

// A connection being read, as the choice below sees it.
struct OpenRequest {
  std::chrono::steady_clock::time_point accepted;
  std::size_t received = 0;  // bytes so far
};

// Which of the open requests, all read at least once, gives way to a newcomer when no more fit:
// the oldest that has sent nothing, or the oldest of all when each has sent something. The
// newcomer always gets its place, so connections that hold still cannot keep the browser out;
// the one that gives way is judged on what it has sent, as at the end of its budget.
std::size_t gives_way(const std::vector<OpenRequest>& open);

// What the listener reaches: windows only through run_on_loop, the rest from its own thread.
struct ListenerServices {
  platform::Windows& windows;
  platform::Events& events;
  platform::Tasks& tasks;
  platform::UserPlaces& places;
};

// Serves `listener` until an accepted return, the deadline, a newer sign-in (when `current` no
// longer holds `generation`), a stop request on `stop` or an accept error; then closes it and
// every connection still open. Connections are read side by side, each judged on what it has sent
// when its request is whole, its stream ends or its budget runs out, so none waits for another.
// An accepted return is answered and its connection closed before the main window is brought to
// the front and the pages get the event.
void sign_in_listener(LoopbackListener listener, std::uint64_t generation,
                      const std::atomic<std::uint64_t>& current, const ListenerClock& clock,
                      const ListenerTimes& times, const ListenerServices& services,
                      std::stop_token stop = {});

// Brings the main window to the front and sends the event; drops the result when there is no
// main window. Event-loop thread only.
void deliver(platform::Windows& windows, platform::Events& events, const Callback& callback);

// The event's payload: {"to", "token", "error"} in that order, null for an absent parameter.
Json event_payload(const Callback& callback);

}  // namespace qen::sign_in
