#include "sign_in/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "base/files.hpp"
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
};

using TimePoint = std::chrono::steady_clock::time_point;

// One accepted connection whose request is being read; closed when it goes.
struct Reading {
  files::Fd fd;
  TimePoint accepted;
  std::uint64_t round = 0;  // the listener's round in which it was accepted
  std::string bytes;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that went away must not end the program with SIGPIPE. The socket
    // does not block: an answer (under 1 KiB) fits the send buffer of a connection that has been
    // sent nothing yet (Linux's smallest is 4.5 KiB), so a write that would block only meets a
    // broken connection, and its answer is given up like any failed write.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// One read of at most k_read_size bytes from a connection that poll found ready; true when its
// request is now to be judged (whole, the stream ended, or an error).
bool read_more(Reading& reading) {
  char buffer[k_read_size];
  for (;;) {
    const ssize_t got = ::recv(reading.fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      reading.bytes.append(buffer, static_cast<std::size_t>(got));
      return request_complete(reading.bytes);
    }
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Answers a connection on what it has sent and closes it; the callback when it was accepted.
std::optional<Callback> judge(Reading& reading, const platform::UserPlaces& places) {
  auto callback = parse_callback_request(reading.bytes);
  if (callback) {
    const bool german = prefers_german(places.preferred_languages());
    write_all(reading.fd.get(), answer("200 OK", result_page(german, callback->failed())));
  } else {
    write_all(reading.fd.get(), not_found_answer());
  }
  (void)reading.fd.close();
  return callback;
}

// How long poll may wait: until the earliest budget or the deadline runs out, at most one tick.
int poll_wait_ms(TimePoint now, TimePoint until, std::chrono::milliseconds tick) {
  if (until <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  return static_cast<int>(std::min(left, tick).count());
}

// Wakes the listener's poll when a stop is requested: an eventfd that the stop callback writes.
class Waker {
 public:
  explicit Waker(std::stop_token stop)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), on_stop_(std::move(stop), [fd = fd_.get()] {
          const std::uint64_t one = 1;
          if (fd >= 0) (void)!::write(fd, &one, sizeof one);
        }) {}
  // -1 when no eventfd could be made: poll skips it, and the tick still sees the stop.
  int fd() const { return fd_.get(); }

 private:
  files::Fd fd_;
  std::stop_callback<std::function<void()>> on_stop_;
};

}  // namespace

std::size_t gives_way(const std::vector<OpenRequest>& open) {
  std::size_t oldest = 0;
  std::optional<std::size_t> oldest_silent;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (open[i].accepted < open[oldest].accepted) oldest = i;
    if (open[i].received == 0 && (!oldest_silent || open[i].accepted < open[*oldest_silent].accepted))
      oldest_silent = i;
  }
  return oldest_silent.value_or(oldest);
}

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
                      const ListenerTimes& times, const ListenerServices& services, std::stop_token stop) {
  const auto deadline = clock.now() + times.deadline;
  const Waker waker(stop);
  std::vector<std::unique_ptr<Reading>> open;
  std::optional<Callback> accepted;
  std::vector<pollfd> polled;
  for (std::uint64_t round = 0;; ++round) {
    if (stop.stop_requested() || current.load() != generation) break;
    TimePoint now = clock.now();
    if (now >= deadline) break;

    TimePoint until = deadline;
    polled.assign({{listener.fd(), POLLIN, 0}, {waker.fd(), POLLIN, 0}});
    for (const auto& reading : open) {
      polled.push_back({reading->fd.get(), POLLIN, 0});
      until = std::min(until, reading->accepted + times.budget);
    }
    const int ready = ::poll(polled.data(), polled.size(), poll_wait_ms(now, until, times.tick));
    if (ready < 0 && errno != EINTR) break;
    now = clock.now();

    // First the connections that were open before this round, so that one whose request has
    // arrived is answered before anything below can make it give way.
    std::vector<std::unique_ptr<Reading>> kept;
    for (std::size_t i = 0; i < open.size() && !accepted; ++i) {
      Reading& reading = *open[i];
      const bool ready_now = ready > 0 && polled[i + 2].revents != 0;
      if ((ready_now && read_more(reading)) || now >= reading.accepted + times.budget) {
        accepted = judge(reading, services.places);
      } else {
        kept.push_back(std::move(open[i]));
      }
    }
    open = std::move(kept);
    if (accepted) break;
    if (ready <= 0 || (polled[0].revents & POLLIN) == 0) continue;

    bool accept_failed = false;
    for (;;) {
      // Only a connection that has had a round to send its request gives way: one taken in this
      // round may hold the browser's request, unread as yet.
      std::optional<std::size_t> leaving;
      if (open.size() >= times.max_connections) {
        std::vector<OpenRequest> waited;
        std::vector<std::size_t> where;
        for (std::size_t i = 0; i < open.size(); ++i) {
          if (open[i]->round == round) continue;
          waited.push_back({open[i]->accepted, open[i]->bytes.size()});
          where.push_back(i);
        }
        if (waited.empty()) break;
        leaving = where[gives_way(waited)];
      }
      const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        accept_failed = !is_transient_accept_error(errno);
        break;
      }
      auto reading = std::make_unique<Reading>();
      reading->fd = files::Fd(fd);
      reading->accepted = now;
      reading->round = round;
      if (leaving) {
        accepted = judge(*open[*leaving], services.places);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(*leaving));
      }
      open.push_back(std::move(reading));
      if (accepted) break;
    }
    if (accepted || accept_failed) break;
  }
  listener.close();
  open.clear();
  if (!accepted) return;
  services.tasks.run_on_loop([&windows = services.windows, &events = services.events, callback = *accepted] {
    deliver(windows, events, callback);
  });
}

}  // namespace qen::sign_in
