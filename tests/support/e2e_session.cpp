#include "e2e_session.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

Session::Session(SessionOptions options) : root_(make_root()) {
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

  // -displayfd lets the server pick a free display itself: parallel tests never race for one.
  std::string display;
  xvfb_ = start_announcing(
      {"/usr/bin/Xvfb", "-displayfd", "@FD@", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
      "@FD@", base, root_ / "xvfb.log", display);
  std::string bus;
  bus_ = start_announcing(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=@FD@"}, "@FD@", base,
      root_ / "bus.log", bus);

  env_ = base;
  env_["DISPLAY"] = ":" + display;
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
  env_["GDK_BACKEND"] = "x11";
  // Smaller and faster under a GPU-less X server (the environment's setting, not the program's).
  env_["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  env_["GSETTINGS_BACKEND"] = "memory";
  if (!options.accessibility) env_["NO_AT_BRIDGE"] = "1";
  if (options.language == Language::german) {
    env_["LANGUAGE"] = "de_AT";
    env_["LANG"] = "de_AT.UTF-8";
  } else {
    env_["LANGUAGE"] = "en_US";
    env_["LANG"] = "C.UTF-8";
  }
  install_fake_handlers();
}

Session::~Session() {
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
  run_command({"/usr/bin/import", "-window", "root", (dir / (name + ".png")).string()}, env_);
  std::ofstream(dir / (name + ".log")) << program_output();
}

}  // namespace qen::e2e
