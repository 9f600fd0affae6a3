#pragma once
// The socket calls of the loopback listener, one half per system (listener_posix.cpp on BSD
// sockets, listener_win32.cpp on Winsock); the listener's rules live in listener.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_handle.hpp"

namespace qen::sign_in::system {

// A descriptor on POSIX systems, a SOCKET on Windows: an integer wide enough for both.
using Socket = std::intptr_t;
constexpr Socket k_no_socket = -1;

void close_socket(Socket socket);

struct SocketTraits {
  using Handle = Socket;
  static constexpr Socket none = k_no_socket;
  static void close(Socket socket) { close_socket(socket); }
};
// A socket closed when it goes.
using OwnedSocket = UniqueHandle<SocketTraits>;

// A TCP socket bound to 127.0.0.1 on a port the system picks, listening, not blocking on accept,
// not inherited by programs started later (the browser would keep the port open); and its port.
Result<std::pair<Socket, std::uint16_t>> open_loopback_listener();

// The next waiting connection, not blocking and not inherited; k_no_socket when there is none now
// or the attempt failed, with `failed` telling the listener's own failure from a connection that
// went wrong on its way in (retried like an empty queue).
Socket accept_connection(Socket listener, bool& failed);

enum class Received { data, ended, would_block, failed };
// One read of at most `size` bytes; `got` is the number read for Received::data.
Received receive(Socket socket, char* buffer, std::size_t size, std::size_t& got);

// Sends all of `bytes`, or gives up at the first error (a browser that went away is no failure
// of the listener and must not end the program).
void send_all(Socket socket, std::string_view bytes);

struct Watched {
  Socket socket;
  bool ready = false;
};
// Waits until one of `watched` can be read (a listener: has a connection), at most `timeout_ms`;
// the number ready, 0 after the time, -1 when waiting failed for good (an interruption is 0).
int wait_readable(std::vector<Watched>& watched, int timeout_ms);

// Wakes wait_readable when a stop is requested: a socket that becomes readable then.
class Waker {
 public:
  explicit Waker(std::stop_token stop);
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker();
  // k_no_socket when none could be made: the wait skips it, and the tick still sees the stop.
  Socket socket() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::sign_in::system
