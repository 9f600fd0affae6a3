#include "sign_in/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/labels.hpp"

namespace qen::sign_in {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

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

class SteadyClock final : public ListenerClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

// One accepted connection, closed when it goes out of scope.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

void set_blocking_with_time_out(int fd, std::chrono::milliseconds receive) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval time_out{};
  time_out.tv_sec = static_cast<time_t>(receive.count() / 1000);
  time_out.tv_usec = static_cast<suseconds_t>((receive.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time_out, sizeof time_out);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that went away must not end the program with SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string read_from(int fd) {
  return read_request([fd](char* buffer, std::size_t size) -> long {
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  });
}

// Answers one connection; the callback when it was accepted.
std::optional<Callback> serve(int fd, const ListenerTimes& times, const platform::UserPlaces& places) {
  Connection connection(fd);
  set_blocking_with_time_out(fd, times.receive);
  auto callback = parse_callback_request(read_from(fd));
  if (callback) {
    const bool german = prefers_german(places.preferred_languages());
    write_all(fd, answer("200 OK", result_page(german, callback->failed())));
  } else {
    write_all(fd, not_found_answer());
  }
  return callback;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::open() {
  // Close-on-exec: the browser started next must not inherit the socket, or the port would stay
  // open in it after the listener has closed it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_error_text(errno));
  LoopbackListener listener(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0)
    return fail(system_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return fail(system_error_text(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(system_error_text(errno));
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

const ListenerClock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

Json event_payload(const Callback& callback) {
  Json payload = Json::object();
  payload["to"] = callback.to;
  payload["token"] = callback.token ? Json(*callback.token) : Json(nullptr);
  payload["error"] = callback.error ? Json(*callback.error) : Json(nullptr);
  return payload;
}

void deliver(platform::Windows& windows, platform::Events& events, const Callback& callback) {
  const std::string label(platform::k_main_label);
  if (!windows.has_window(label)) return;
  (void)windows.unminimize_window(label);
  // The window interface has no show of its own: focusing presents the window, which shows it.
  (void)windows.focus_window(label);
  events.emit(std::string(k_event), event_payload(callback));
}

void sign_in_listener(LoopbackListener listener, std::uint64_t generation,
                      const std::atomic<std::uint64_t>& current, const ListenerClock& clock,
                      const ListenerTimes& times, const ListenerServices& services) {
  const auto deadline = clock.now() + times.deadline;
  std::optional<Callback> accepted;
  while (clock.now() < deadline && current.load() == generation) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (is_transient_accept_error(errno)) {
        clock.sleep_for(times.idle);
        continue;
      }
      break;
    }
    accepted = serve(fd, times, services.places);
    if (accepted) break;
  }
  listener.close();
  if (!accepted) return;
  services.tasks.run_on_loop([&windows = services.windows, &events = services.events, callback = *accepted] {
    deliver(windows, events, callback);
  });
}

}  // namespace qen::sign_in
