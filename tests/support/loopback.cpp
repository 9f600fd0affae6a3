/*
 * Drives a loopback server from a test through the net:: socket calls, and holds functions back
 * until the test runs them. The one-shot helpers open a socket, use it and close it before they
 * return, while a HeldConnection owns its socket until it goes, with -1 for none. Reading follows
 * one pattern: an end time is fixed, then the code polls and receives until the peer closes or the
 * time is up. LoopQueue passes functions between threads under one mutex.
 */
#include "support/loopback.hpp"

#include <thread>

#include "support/loopback_socket.hpp"

namespace qen::test {

using net::connect_to;

std::optional<std::string> exchange(std::uint16_t port, const std::string& request,
                                    std::chrono::milliseconds limit) {
  const net::Socket fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const long n = net::send_some(fd, request.data() + sent, request.size() - sent);
    // A server may answer and close before it has taken the whole request, so a failed send ends
    // only the sending and the answer is still read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  // Fixed once, so the limit covers the whole answer: of 20 s, a first chunk after 5 s leaves 15 s
  // for the rest.
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Also keeps a negative timeout from reaching the poll, which would then wait without end.
    if (left.count() <= 0) break;
    if (!net::readable_within(fd, static_cast<int>(left.count()))) break;
    const long n = net::receive_some(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  net::close_socket(fd);
  return answer;
}

bool connect_and_reset(std::uint16_t port) {
  const net::Socket fd = connect_to(port);
  if (fd < 0) return false;
  net::reset_and_close(fd);
  return true;
}

std::optional<std::string> stall_after(std::uint16_t port, const std::string& partial,
                                       std::chrono::milliseconds limit) {
  // exchange() already sends and then only reads until the server closes.
  return exchange(port, partial, limit);
}

HeldConnection::HeldConnection(std::uint16_t port) : fd_(connect_to(port)) {}
// The source gives up its socket, so only one destructor closes it.
HeldConnection::HeldConnection(HeldConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
HeldConnection::~HeldConnection() {
  if (fd_ >= 0) net::close_socket(fd_);
}

bool HeldConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const long n = net::send_some(fd_, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

bool HeldConnection::answered() const { return fd_ >= 0 && net::readable_within(fd_, 0); }

std::optional<std::string> HeldConnection::read_to_end(std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::nullopt;
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Unlike exchange(), running out of time drops the partial answer, so the caller can tell a
    // closed connection from an open one.
    if (left.count() <= 0) return std::nullopt;
    if (!net::readable_within(fd_, static_cast<int>(left.count()))) return std::nullopt;
    const long n = net::receive_some(fd_, buffer, sizeof buffer);
    // A reset after the answer counts as its end: the listener may close with bytes unread.
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

bool accepts_connections(std::uint16_t port) {
  const net::Socket fd = connect_to(port);
  if (fd < 0) return false;
  net::close_socket(fd);
  return true;
}

bool wait_port_closed(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!accepts_connections(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A last try after the deadline counts a port that closed during the final sleep, and makes a
  // zero limit still check once.
  return !accepts_connections(port);
}

void LoopQueue::run_on_loop(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  changed_.notify_all();
}

bool LoopQueue::run_one(std::chrono::milliseconds limit) {
  std::function<void()> fn;
  {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a function queued earlier is not missed.
    if (!changed_.wait_for(lock, limit, [this] { return !queue_.empty(); })) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs with the mutex released, so the function may itself call run_on_loop without a deadlock.
  fn();
  return true;
}

std::size_t LoopQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace qen::test
