// How soon a superseded sign-in listener lets go of its port: the time from a second
// sign_in_in_browser call until the first listener's port refuses connections, and the time a
// browser waits for the answer to its return. Prints a Markdown section.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sign_in/sign_in.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qen;

// Nothing here has windows; the result of a return is dropped.
class NoWindows final : public platform::Windows {
 public:
  Status create_window(const platform::WindowOptions&) override { return fail("none"); }
  bool has_window(const std::string&) const override { return false; }
  Status unminimize_window(const std::string&) override { return fail("none"); }
  Status focus_window(const std::string&) override { return fail("none"); }
  // Reports the failure through the callback before returning, so a caller is not left waiting for
  // a view.
  void create_view(const std::string&, const platform::ViewOptions&, platform::ViewCreated created) override {
    created(fail("none"));
  }
  bool has_view(const std::string&) const override { return false; }
  Status navigate(const std::string&, const std::string&) override { return fail("none"); }
  Result<std::string> view_url(const std::string&) const override { return fail("none"); }
  Status set_view_bounds(const std::string&, const platform::Bounds&) override { return fail("none"); }
  Status show_view(const std::string&) override { return fail("none"); }
  Status hide_view(const std::string&) override { return fail("none"); }
  Status close_view(const std::string&) override { return fail("none"); }
  // Calls back at once, since there is no profile to let go of.
  void release_profile(const std::filesystem::path&, std::function<void()> released) override { released(); }
  Status set_window_title(const std::string&, const std::string&) override { return fail("none"); }
};

class Services final : public platform::Events,
                       public platform::Tasks,
                       public platform::UserPlaces,
                       public platform::LinkOpener {
 public:
  void emit(const std::string&, const Json&) override {}
  // Runs the task on the calling thread, before this returns.
  void spawn(std::function<void()> task) override { task(); }
  // The delay is ignored: the task has finished by the time the call returns.
  void spawn_after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  // The listener is a long wait: it needs a thread of its own, as the program's runtime gives it.
  Status spawn_in(platform::TaskGroup, std::function<void()> task) override {
    // The thread is kept for the destructor to join; success is returned without waiting for the
    // task.
    threads_.emplace_back(std::move(task));
    return {};
  }
  // A std::thread destroyed while joinable ends the program, so each one is joined here. The exit
  // therefore waits for every listener's task to return.
  ~Services() override {
    for (auto& thread : threads_) thread.join();
  }
  // There is no loop, so the function runs on whichever thread asks, a listener's included.
  void run_on_loop(std::function<void()> fn) override { fn(); }
  Result<std::filesystem::path> data_dir() const override { return fail("none"); }
  Result<std::filesystem::path> local_data_dir() const override { return fail("none"); }
  Result<std::filesystem::path> downloads_dir() const override { return fail("none"); }
  std::vector<std::string> preferred_languages() const override { return {"en-US"}; }
  // No browser is started. The address is only kept, so that main can read the listener's port
  // from it and play the browser itself.
  Status open_uri(const std::string& uri) override {
    last = uri;
    return {};
  }
  // Holds the latest address only; the next sign-in overwrites it.
  std::string last;

 private:
  std::vector<std::thread> threads_;
};

// Returns a connected socket that the caller must close, or -1 when the connection fails, which
// main reads as the port having been let go.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(const std::string& opened) { return std::stoi(opened.substr(opened.rfind("%3A") + 3)); }

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's order is kept. With an even count it takes the upper of the
// two middle values: for 30 trials, index 15, the 16th smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  NoWindows windows;
  Services services;
  const sign_in::ListenerServices listener_services{windows, services, services, services};
  sign_in::SignIn sign_in;
  const std::string start = "https://docs.example.org/api/auth/mobile/start";
  constexpr int trials = 30;

  std::vector<double> closed, answered;
  // Opens the listener that the first trial supersedes; it is not timed.
  if (!sign_in.sign_in_in_browser(listener_services, services, start)) return 1;
  for (int i = 0; i < trials; ++i) {
    // Read before the next sign-in, which replaces the stored address with its own.
    const int first = port_of(services.last);
    const auto begun = Clock::now();
    // Supersedes the listener on `first` and leaves a new one for the next trial to supersede. The
    // clock is already running, so the call's own time counts.
    if (!sign_in.sign_in_in_browser(listener_services, services, start)) return 1;
    for (;;) {
      const int fd = connect_to(first);
      // The first failed connection ends the trial; until then the old listener still accepts.
      if (fd < 0) break;
      ::close(fd);
      // The pause between probes limits the resolution to roughly 0.2 ms, small beside the 100 ms
      // idle check.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    closed.push_back(ms(Clock::now() - begun));
  }
  for (int i = 0; i < trials; ++i) {
    // Each trial talks to a listener of its own, whose port is read from the address just stored.
    if (!sign_in.sign_in_in_browser(listener_services, services, start)) return 1;
    const int fd = connect_to(port_of(services.last));
    if (fd < 0) return 1;
    const std::string request = "GET /callback?to=auth&token=t HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Started after connecting, so only the request and its answer are timed.
    const auto begun = Clock::now();
    (void)::send(fd, request.data(), request.size(), 0);
    char buffer[4096];
    // Reads and discards until the other side closes the connection or an error occurs, so the
    // time covers the whole answer and the close, not just the first bytes.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    answered.push_back(ms(Clock::now() - begun));
    ::close(fd);
  }

  std::printf("## Browser sign-in listener\n\n");
  std::printf("%d trials each. A superseded listener notices at its next idle check (every 100 ms).\n\n",
              trials);
  std::printf("| measure | median | max |\n|---|---|---|\n");
  // Both lists hold 30 values here, because any failed sign-in or connection has already returned
  // 1; median and max_element need at least one.
  std::printf("| second call until the first listener's port refuses | %.1f ms | %.1f ms |\n", median(closed),
              *std::max_element(closed.begin(), closed.end()));
  std::printf("| a browser's return until its answer has arrived whole | %.2f ms | %.2f ms |\n",
              median(answered), *std::max_element(answered.begin(), answered.end()));
  return 0;
}
