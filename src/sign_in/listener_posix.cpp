#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/files.hpp"
#include "base/stop_callback.hpp"
#include "sign_in/listener_system.hpp"

namespace qen::sign_in::system {

namespace {

// Linux hands a connection's pending network error to accept() itself, and a connection that the
// peer reset while it waited comes back as ECONNABORTED: none of them is the listener's failure,
// so they are retried like an empty queue instead of ending the sign-in.
bool is_transient_accept_error(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

int as_fd(Socket socket) { return static_cast<int>(socket); }

}  // namespace

void close_socket(Socket socket) { ::close(as_fd(socket)); }

Result<std::pair<Socket, std::uint16_t>> open_loopback_listener() {
  // Close-on-exec: the browser started next must not inherit the socket, or the port would stay
  // open in it after the listener has closed it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return files::os_error(errno);
  OwnedSocket owned(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0)
    return files::os_error(errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return files::os_error(errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return files::os_error(errno);
  return std::pair{owned.release(), ntohs(address.sin_port)};
}

Socket accept_connection(Socket listener, bool& failed) {
  const int fd = ::accept4(as_fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  failed = fd < 0 && !is_transient_accept_error(errno);
  return fd < 0 ? k_no_socket : fd;
}

Received receive(Socket socket, char* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::recv(as_fd(socket), buffer, size, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return Received::data;
    }
    if (n == 0) return Received::ended;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received::would_block : Received::failed;
  }
}

void send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that went away must not end the program with SIGPIPE. The socket
    // does not block: an answer (under 1 KiB) fits the send buffer of a connection that has been
    // sent nothing yet (Linux's smallest is 4.5 KiB), so a write that would block only meets a
    // broken connection, and its answer is given up like any failed write.
    const ssize_t sent = ::send(as_fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

int wait_readable(std::vector<Watched>& watched, int timeout_ms) {
  std::vector<pollfd> polled;
  polled.reserve(watched.size());
  for (const Watched& w : watched) polled.push_back({as_fd(w.socket), POLLIN, 0});
  const int ready = ::poll(polled.data(), polled.size(), timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  for (std::size_t i = 0; i < watched.size(); ++i) watched[i].ready = polled[i].revents != 0;
  return ready;
}

// An eventfd that the stop callback writes.
struct Waker::State {
  explicit State(std::stop_token stop)
      : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), on_stop(std::move(stop), [fd = fd.get()] {
          const std::uint64_t one = 1;
          if (fd != k_no_socket) (void)!::write(as_fd(fd), &one, sizeof one);
        }) {}
  OwnedSocket fd;
  StopCallback<std::function<void()>> on_stop;
};

Waker::Waker(std::stop_token stop) : state_(std::make_unique<State>(std::move(stop))) {}
Waker::~Waker() = default;
Socket Waker::socket() const { return state_->fd.get(); }

}  // namespace qen::sign_in::system
