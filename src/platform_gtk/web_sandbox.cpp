#include "platform_gtk/web_sandbox.hpp"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/report.hpp"

namespace qen::platform::gtk {
namespace {

// The engine starts these by their full paths, fixed when it was built (Debian's and Arch's).
constexpr const char* k_bubblewrap = "/usr/bin/bwrap";
constexpr const char* k_dbus_proxy = "/usr/bin/xdg-dbus-proxy";

// Inside Flatpak the engine sandboxes through flatpak-spawn, not bubblewrap.
bool inside_flatpak() { return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS); }

// The folder of a bus's socket, found in its address ("unix:...path=<socket>,...") as the engine
// finds it: the engine binds that folder into the sandbox of its bus proxy, and one that is not
// there ends the whole program at its first web process.
std::optional<std::string> bus_socket_folder(const char* address) {
  if (address == nullptr || !g_str_has_prefix(address, "unix:")) return std::nullopt;
  const char* start = std::strstr(address, "path=");
  if (start == nullptr) return std::nullopt;
  start += std::strlen("path=");
  const char* end = std::strchr(start, ',');
  const std::string socket = end ? std::string(start, end) : std::string(start);
  return take_string(g_path_get_dirname(socket.c_str()));
}

// bubblewrap's last line of complaint ("setting up uid map: Permission denied").
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

void WebSandbox::cannot_start(const std::string& why) {
  usable_ = false;
  report_problem("the web pages run without the engine's sandbox: " + why);
}

void WebSandbox::start_check() {
  if (check_ || usable_) return;
  if (inside_flatpak()) {
    usable_ = true;
    return;
  }
  if (::access(k_dbus_proxy, X_OK) != 0) {
    cannot_start(std::string(k_dbus_proxy) + ": " + g_strerror(errno));
    return;
  }
  // What the engine itself runs to learn whether bubblewrap works in a container (it fails where
  // this user may not make user namespaces), with the binds of its bus proxy's sandbox.
  std::vector<std::string> args = {k_bubblewrap, "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev"};
  for (const char* bus : {g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_getenv("AT_SPI_BUS_ADDRESS")}) {
    if (auto folder = bus_socket_folder(bus)) args.insert(args.end(), {"--bind", *folder, *folder});
  }
  args.insert(args.end(), {"--unshare-all", "true"});
  std::vector<const gchar*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* raw = nullptr;
  check_ = adopt(g_subprocess_newv(
      argv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &raw));
  ErrorPtr error(raw);
  if (!check_) cannot_start(error ? error->message : k_bubblewrap);
}

bool WebSandbox::usable() {
  if (!usable_) start_check();
  if (usable_) return *usable_;
  gchar* out = nullptr;
  GError* raw = nullptr;
  const bool ran = g_subprocess_communicate_utf8(check_.get(), nullptr, nullptr, nullptr, &out, &raw);
  ErrorPtr error(raw);
  const std::string complaint = last_line(take_string(out));
  if (ran && g_subprocess_get_if_exited(check_.get()) && g_subprocess_get_exit_status(check_.get()) == 0) {
    usable_ = true;
  } else if (!complaint.empty()) {
    cannot_start(complaint);
  } else {
    cannot_start(error ? error->message : "bubblewrap cannot make one here");
  }
  check_.reset();
  return *usable_;
}

void WebSandbox::apply(WebKitWebContext* context) {
  if (usable()) webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace qen::platform::gtk
