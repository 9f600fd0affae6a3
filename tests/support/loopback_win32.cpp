/*
 * Makes the same socket calls through Winsock, carrying each SOCKET in the signed Socket type.
 * Only connect_to starts Winsock, so the other calls rely on a socket that came from it.
 */
#include <winsock2.h>

#include "support/loopback_socket.hpp"

namespace qen::test::net {

namespace {

SOCKET as_socket(Socket socket) { return static_cast<SOCKET>(socket); }

bool winsock_ready() {
  // A local static is initialised once even when threads race for it. The outcome is kept, so
  // after a failed start each later connect_to returns -1.
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

Socket connect_to(std::uint16_t port) {
  if (!winsock_ready()) return -1;
  // The flag keeps child processes from inheriting the socket and holding the connection open.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return -1;
  }
  return static_cast<Socket>(s);
}

void close_socket(Socket socket) { ::closesocket(as_socket(socket)); }

void reset_and_close(Socket socket) {
  linger zero{1, 0};
  (void)::setsockopt(as_socket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&zero),
                     sizeof zero);
  ::closesocket(as_socket(socket));
}

long send_some(Socket socket, const char* data, std::size_t size) {
  // Winsock reports an error as -1, which fits the rule of a number below 1, and Windows has no
  // SIGPIPE to suppress.
  return ::send(as_socket(socket), data, static_cast<int>(size), 0);
}

long receive_some(Socket socket, char* buffer, std::size_t size) {
  return ::recv(as_socket(socket), buffer, static_cast<int>(size), 0);
}

bool readable_within(Socket socket, int timeout_ms) {
  // A hangup or an error is reported without being asked for, so a closed connection counts as
  // readable.
  WSAPOLLFD p{as_socket(socket), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

}  // namespace qen::test::net
