#pragma once
// The socket calls of the loopback test client, one half per system (loopback_posix.cpp,
// loopback_win32.cpp).

#include <cstddef>
#include <cstdint>

namespace qen::test::net {

// A descriptor on POSIX systems, a SOCKET on Windows; -1 for none.
using Socket = std::intptr_t;

// A connection to 127.0.0.1:`port`, or -1.
Socket connect_to(std::uint16_t port);
void close_socket(Socket socket);
// Closes with a zero linger, so the peer sees a reset.
void reset_and_close(Socket socket);
// The bytes sent, or a number below 1 when the connection is broken (never a signal).
long send_some(Socket socket, const char* data, std::size_t size);
// The bytes read, 0 at the end of the stream, below 0 on an error (an interrupted read is retried).
long receive_some(Socket socket, char* buffer, std::size_t size);
// Whether `socket` becomes readable (or closed) within `timeout_ms`.
bool readable_within(Socket socket, int timeout_ms);

}  // namespace qen::test::net
