#pragma once
// A loopback port where nothing listens, kept for the test: the socket is bound but never
// listens, so every connection to it is refused and no other program can take the port meanwhile.

#include <cstdint>
#include <string>

namespace qen::e2e {

class ClosedPort {
 public:
  // Port 0 takes any free port; a fixed one is waited for while another run's fixture holds it.
  // With `takeover`, a fixture of this test may bind the port while it is held here (and start
  // listening there); without, nothing else can bind it.
  explicit ClosedPort(std::uint16_t port = 0, bool takeover = false);
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qen::e2e
