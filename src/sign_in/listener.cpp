#include "sign_in/listener.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/labels.hpp"
#include "platform/languages.hpp"
#include "sign_in/listener_system.hpp"

namespace qen::sign_in {

namespace {

class SteadyClock final : public ListenerClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

using TimePoint = std::chrono::steady_clock::time_point;

// One accepted connection whose request is being read; closed when it goes.
struct Reading {
  system::OwnedSocket fd;
  TimePoint accepted;
  std::uint64_t round = 0;  // the listener's round in which it was accepted
  std::string bytes;
};

// One read of at most k_read_size bytes from a connection that poll found ready; true when its
// request is now to be judged (whole, the stream ended, or an error).
bool read_more(Reading& reading) {
  char buffer[k_read_size];
  std::size_t got = 0;
  switch (system::receive(reading.fd.get(), buffer, sizeof buffer, got)) {
    case system::Received::data:
      reading.bytes.append(buffer, got);
      return request_complete(reading.bytes);
    case system::Received::would_block:
      return false;
    case system::Received::ended:
    case system::Received::failed:
      break;
  }
  return true;
}

// Answers a connection on what it has sent and closes it; the callback when it was accepted.
std::optional<Callback> judge(Reading& reading, const platform::UserPlaces& places) {
  auto callback = parse_callback_request(reading.bytes);
  if (callback) {
    const bool german = platform::prefers_german(places.preferred_languages());
    system::send_all(reading.fd.get(), answer("200 OK", result_page(german, callback->failed())));
  } else {
    system::send_all(reading.fd.get(), not_found_answer());
  }
  reading.fd.close();
  return callback;
}

// How long poll may wait: until the earliest budget or the deadline runs out, at most one tick.
int poll_wait_ms(TimePoint now, TimePoint until, std::chrono::milliseconds tick) {
  if (until <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  return static_cast<int>(std::min(left, tick).count());
}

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
  QEN_TRY_ASSIGN(const auto opened, system::open_loopback_listener());
  return LoopbackListener(opened.first, opened.second);
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, system::k_no_socket)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, system::k_no_socket);
    port_ = other.port_;
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ != system::k_no_socket) system::close_socket(std::exchange(fd_, system::k_no_socket));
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
  const system::Waker waker(stop);
  std::vector<std::unique_ptr<Reading>> open;
  std::optional<Callback> accepted;
  std::vector<system::Watched> polled;
  for (std::uint64_t round = 0;; ++round) {
    if (stop.stop_requested() || current.load() != generation) break;
    TimePoint now = clock.now();
    if (now >= deadline) break;

    TimePoint until = deadline;
    polled.assign({{listener.socket()}, {waker.socket()}});
    for (const auto& reading : open) {
      polled.push_back({reading->fd.get()});
      until = std::min(until, reading->accepted + times.budget);
    }
    const int ready = system::wait_readable(polled, poll_wait_ms(now, until, times.tick));
    if (ready < 0) break;
    now = clock.now();

    // First the connections that were open before this round, so that one whose request has
    // arrived is answered before anything below can make it give way.
    std::vector<std::unique_ptr<Reading>> kept;
    for (std::size_t i = 0; i < open.size() && !accepted; ++i) {
      Reading& reading = *open[i];
      const bool ready_now = ready > 0 && polled[i + 2].ready;
      if ((ready_now && read_more(reading)) || now >= reading.accepted + times.budget) {
        accepted = judge(reading, services.places);
      } else {
        kept.push_back(std::move(open[i]));
      }
    }
    open = std::move(kept);
    if (accepted) break;
    if (ready <= 0 || !polled[0].ready) continue;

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
      const system::Socket fd = system::accept_connection(listener.socket(), accept_failed);
      if (fd == system::k_no_socket) break;
      auto reading = std::make_unique<Reading>();
      reading->fd = system::OwnedSocket(fd);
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
