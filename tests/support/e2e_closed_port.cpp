#include "e2e_closed_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "e2e_process.hpp"

namespace qen::e2e {

ClosedPort::ClosedPort(std::uint16_t port, bool takeover) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("closed port: socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Two sockets that both allow reuse may bind one port as long as neither listens: so a fixture
  // can take the port over while this socket still holds it.
  if (takeover) {
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  // Other runs on this machine take the default server's port one test after another, so the wait
  // for it outlasts a few of their tests (and stays inside a test's own time limit).
  auto end = Clock::now() + std::chrono::seconds(150);
  while (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (port == 0 || Clock::now() >= end) {
      ::close(fd_);
      throw std::runtime_error("closed port: cannot bind port " + std::to_string(port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ClosedPort::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace qen::e2e
