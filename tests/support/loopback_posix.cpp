/*
 * Makes the loopback client's socket calls with POSIX sockets, carrying each descriptor in the
 * wider Socket type. A successful connect_to leaves the caller owning a descriptor that one of the
 * two closing calls must end.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/loopback_socket.hpp"

namespace qen::test::net {

namespace {
int as_fd(Socket socket) { return static_cast<int>(socket); }
}  // namespace

Socket connect_to(std::uint16_t port) {
  // Close-on-exec keeps the socket out of programs a test starts, whose copy would hold the
  // connection open after it is closed here.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void close_socket(Socket socket) { ::close(as_fd(socket)); }

void reset_and_close(Socket socket) {
  linger zero{1, 0};
  (void)::setsockopt(as_fd(socket), SOL_SOCKET, SO_LINGER, &zero, sizeof zero);
  ::close(as_fd(socket));
}

long send_some(Socket socket, const char* data, std::size_t size) {
  // Without the flag, sending to a closed peer would raise SIGPIPE and end the test program.
  return ::send(as_fd(socket), data, size, MSG_NOSIGNAL);
}

long receive_some(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(as_fd(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool readable_within(Socket socket, int timeout_ms) {
  pollfd p{as_fd(socket), POLLIN, 0};
  // poll reports a hangup or an error without being asked, so a closed connection counts as
  // readable.
  return ::poll(&p, 1, timeout_ms) > 0;
}

}  // namespace qen::test::net
