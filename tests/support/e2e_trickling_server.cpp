/*
 * Serves HTTP from plain loopback sockets: one thread accepts connections and gives each a thread
 * of its own, which reads the request's head, sends the start of a page and then feeds it
 * newlines. One mutex guards the stop flag, the request count and the list of answering threads.
 * Destruction sets the flag under that mutex, wakes the waiting answers through the condition
 * variable, and joins the acceptor before them.
 */
#include "e2e_trickling_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qen::e2e {
namespace {

// A send may take only part of the data, so this loops until all of it is gone. MSG_NOSIGNAL turns
// a vanished client into a false result instead of a SIGPIPE that would end the test.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TricklingServer::TricklingServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    throw std::runtime_error(std::string("trickling server: socket: ") + std::strerror(errno));
  // The zeroed port lets the kernel choose a free one; getsockname then reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error(std::string("trickling server: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TricklingServer::~TricklingServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ending_.notify_all();
  // Wakes the acceptor from its poll.
  ::shutdown(listener_, SHUT_RDWR);
  // The acceptor ends first: it alone appends to answers_, so the next loop can walk the vector
  // without the lock.
  acceptor_.join();
  for (auto& t : answers_) t.join();
  ::close(listener_);
}

std::string TricklingServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::size_t TricklingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TricklingServer::accept_loop() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0) return;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!(p.revents & POLLIN)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    answers_.emplace_back([this, fd] { answer(fd); });
  }
}

void TricklingServer::answer(int fd) {
  // The request's head, up to its blank line.
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    request.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    ++requests_;
  }
  // No Content-Length is given, so the page counts as unfinished until the connection closes.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n<!doctype html><html><head><title>slow</title><!--" +
      std::string(2048, ' ') + "--></head>";
  bool open = send_all(fd, head);
  std::unique_lock lock(mutex_);
  // A 200 ms timeout without a stop yields false and so sends one more byte. The lock is dropped
  // around the send, so a slow client does not hold up requests() or the acceptor.
  while (open && !ending_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; })) {
    lock.unlock();
    open = send_all(fd, "\n");
    lock.lock();
  }
  lock.unlock();
  ::close(fd);
}

}  // namespace qen::e2e
