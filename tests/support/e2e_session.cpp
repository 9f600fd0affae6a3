#include "e2e_session.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qen::e2e {

namespace fs = std::filesystem;

std::filesystem::path build_dir() { return QEN_BINARY_DIR; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> read_file_if_exists(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return read_file(path);
}

namespace {

void write_file(const fs::path& path, const std::string& content,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, perms);
}

fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "qen-e2e-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Starts a daemon that tells where it listens by writing one line to a descriptor it is given.
Process start_announcing(std::vector<std::string> argv, const std::string& fd_placeholder,
                         const Environment& env, const fs::path& log, std::string& announced) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  for (auto& a : argv) {
    auto at = a.find(fd_placeholder);
    if (at != std::string::npos) a.replace(at, fd_placeholder.size(), std::to_string(fds[1]));
  }
  Process p = Process::start(argv, env, log, fds[1]);
  ::close(fds[1]);
  auto line = read_line(fds[0]);
  ::close(fds[0]);
  if (!line || line->empty()) throw std::runtime_error(argv[0] + " did not start; see " + log.string());
  announced = *line;
  return p;
}

}  // namespace

DisplayKind default_display_kind() {
  const char* kind = std::getenv("QEN_E2E_DISPLAY");
  if (!kind || !*kind || std::string(kind) == "x11") return DisplayKind::x11;
  if (std::string(kind) == "weston") return DisplayKind::weston;
  if (std::string(kind) == "mutter") return DisplayKind::mutter;
  throw std::runtime_error(std::string("QEN_E2E_DISPLAY must be x11, weston or mutter, not ") + kind);
}

std::string to_string(DisplayKind kind) {
  switch (kind) {
    case DisplayKind::x11:
      return "x11";
    case DisplayKind::weston:
      return "weston";
    case DisplayKind::mutter:
      return "mutter";
  }
  return "?";
}

Session::Session(SessionOptions options) : root_(make_root()), display_kind_(options.display) {
  // The helpers the bus and the engine start outlive their parents when a group is ended; as a
  // subreaper the test gets them back and reaps them rather than leaving zombies to an init that
  // may not reap.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directory(root_ / d);
  fs::permissions(root_ / "runtime", fs::perms::owner_all);

  Environment base{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},       {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},   {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()}, {"XDG_RUNTIME_DIR", (root_ / "runtime").string()}};

  std::string bus;
  bus_ = start_announcing(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=@FD@"}, "@FD@", base,
      root_ / "bus.log", bus);
  base["DBUS_SESSION_BUS_ADDRESS"] = bus;
  // The compositors keep their settings in GSettings; so does GDK on Wayland (the text scale).
  base["GSETTINGS_BACKEND"] = "memory";
  if (options.display == DisplayKind::x11) {
    // -displayfd lets the server pick a free display itself: parallel tests never race for one.
    std::string display;
    xvfb_ = start_announcing({"/usr/bin/Xvfb", "-displayfd", "@FD@", "-screen", "0", "1920x1080x24",
                              "-nolisten", "tcp", "-noreset"},
                             "@FD@", base, root_ / "xvfb.log", display);
    env_ = base;
    env_["DISPLAY"] = ":" + display;
    env_["GDK_BACKEND"] = "x11";
  } else {
    start_wayland(options.display, base);
    // The window is found and read through accessibility there.
    options.accessibility = true;
  }
  // Smaller and faster under a GPU-less X server (the environment's setting, not the program's).
  env_["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  if (!options.accessibility) env_["NO_AT_BRIDGE"] = "1";
  if (options.text_scale != 1.0) {
    write_file(
        root_ / "config" / "glib-2.0" / "settings" / "keyfile",
        "[org/gnome/desktop/interface]\ntext-scaling-factor=" + std::to_string(options.text_scale) + "\n");
    env_["GSETTINGS_BACKEND"] = "keyfile";
  }
  if (options.language == Language::german) {
    env_["LANGUAGE"] = "de_AT";
    env_["LANG"] = "de_AT.UTF-8";
  } else {
    env_["LANGUAGE"] = "en_US";
    env_["LANG"] = "C.UTF-8";
  }
  install_fake_handlers();
}

// The compositor's socket is in the runtime folder, under a name of the session's own.
void Session::start_wayland(DisplayKind kind, const Environment& base) {
  const std::string socket = "qen-e2e-wayland";
  std::vector<std::string> argv;
  if (kind == DisplayKind::weston) {
    argv = {"/usr/bin/weston", "--backend=headless-backend.so",
            "--use-pixman",    "--socket=" + socket,
            "--width=1920",    "--height=1080",
            "--idle-time=0"};
  } else {
    argv = {"/usr/bin/mutter",
            "--headless",
            "--wayland",
            "--no-x11",
            "--virtual-monitor",
            "1920x1080",
            "--wayland-display=" + socket};
  }
  xvfb_ = Process::start(argv, base, root_ / "compositor.log");
  const auto end = Clock::now() + k_deadline;
  while (!fs::exists(root_ / "runtime" / socket)) {
    if (Clock::now() >= end || !xvfb_.running())
      throw std::runtime_error(argv[0] + " did not start; see " + (root_ / "compositor.log").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  env_ = base;
  env_["WAYLAND_DISPLAY"] = socket;
  env_["GDK_BACKEND"] = "wayland";
  if (kind == DisplayKind::mutter) {
    for (const char* fifo : {"keys-in", "keys-out"})
      if (::mkfifo((root_ / fifo).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    std::string ready;
    keys_ = start_announcing({(build_dir() / "tests" / "e2e" / "qen-e2e-keys").string(),
                              (root_ / "keys-in").string(), (root_ / "keys-out").string(), "@FD@"},
                             "@FD@", env_, root_ / "keys.log", ready);
  }
}

bool Session::send_keys(const std::vector<std::pair<unsigned long, bool>>& steps) {
  if (display_kind_ != DisplayKind::mutter) return false;
  // A keyboard tool that has died makes the write below fail rather than end the test.
  static const bool ignore_broken_pipes = (std::signal(SIGPIPE, SIG_IGN), true);
  (void)ignore_broken_pipes;
  // The answer end first, so the tool's answer never waits on it; read and write, so that it never
  // reads as ended before the tool has written (a FIFO without a writer reads as its end). Then the
  // commands, which the tool holds open from its start.
  int answer = ::open((root_ / "keys-out").c_str(), O_RDWR | O_CLOEXEC);
  if (answer < 0) return false;
  int commands = -1;
  const auto end = Clock::now() + k_deadline;
  while ((commands = ::open((root_ / "keys-in").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (Clock::now() >= end || !keys_.running()) {
      ::close(answer);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string text;
  for (const auto& [keysym, down] : steps) text += "key " + std::to_string(keysym) + (down ? " 1\n" : " 0\n");
  text += "sync\n";
  const bool written = ::write(commands, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(commands);
  auto line = written ? read_line(answer) : std::nullopt;
  ::close(answer);
  return line && *line == "ok";
}

Session::~Session() {
  keys_.stop();
  bus_.stop();
  xvfb_.stop();
  auto end = Clock::now() + std::chrono::seconds(5);
  for (int status = 0; Clock::now() < end;) {
    pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r < 0) break;  // no children left
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Session::set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
}

fs::path Session::app_data_dir() const { return root_ / "data" / "app.tavu.qen.desktop"; }

void Session::write_server_json(const std::string& origin) const {
  write_file(server_json(), "{\"url\":\"" + origin + "\"}");
}

Process Session::start_program(const std::string& name, const std::vector<std::string>& args,
                               const Environment& more_env) {
  ++starts_;
  auto log = root_ / ("program-" + std::to_string(starts_) + ".log");
  std::vector<std::string> argv{(build_dir() / name).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Environment env = env_;
  for (const auto& [key, value] : more_env) env[key] = value;
  return Process::start(argv, env, log);
}

std::string Session::program_output() const {
  std::string out;
  for (int i = 1; i <= starts_; ++i) {
    auto log = root_ / ("program-" + std::to_string(i) + ".log");
    out += "--- start " + std::to_string(i) + " ---\n" + read_file_if_exists(log).value_or("") + "\n";
  }
  if (auto keys = read_file_if_exists(root_ / "keys.log")) out += "--- the keyboard ---\n" + *keys + "\n";
  return out;
}

// A fake browser and mail program: GIO finds default handlers through mimeapps.list in
// XDG_CONFIG_HOME and .desktop files in XDG_DATA_HOME/applications, so whatever the program hands
// to the system's default handler ends up as a line in opened.txt.
void Session::install_fake_handlers() const {
  auto recorder = root_ / "record-opened";
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log().string() + "'\n",
             fs::perms::owner_all);
  auto apps = root_ / "data" / "applications";
  const char* types = "x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;";
  write_file(apps / "qen-e2e-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                 " %u\nMimeType=" + types + "\nNoDisplay=true\n");
  write_file(root_ / "config" / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/https=qen-e2e-recorder.desktop\n"
             "x-scheme-handler/http=qen-e2e-recorder.desktop\n"
             "x-scheme-handler/mailto=qen-e2e-recorder.desktop\n");
}

std::vector<std::string> Session::opened() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file_if_exists(opened_log()).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Session::keep_artifacts(const std::string& name) const {
  auto dir = build_dir() / "e2e-artifacts";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The headless Wayland compositors offer a test no picture of their screen.
  if (!wayland()) run_command({"/usr/bin/import", "-window", "root", (dir / (name + ".png")).string()}, env_);
  std::ofstream(dir / (name + ".log")) << program_output();
}

}  // namespace qen::e2e
