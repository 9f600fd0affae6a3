// The engine's sandbox around the program's web processes: what they see of the user's files, and
// a start where the sandbox cannot be made.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

// The parent process id from /proc/<pid>/stat ("pid (comm) state ppid ...", comm may hold spaces).
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(end + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The program's web processes: its descendants named so (the kernel cuts names to 15 bytes).
std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "WebKitWebProces") continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == program) {
        found.push_back(pid);
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

std::string name_space(pid_t pid, const char* kind) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, ec).string();
}
std::string mount_namespace(pid_t pid) { return name_space(pid, "mnt"); }

// Every file below `dir` as the process `pid` sees the file system.
std::vector<std::string> files_seen_by(pid_t pid, const fs::path& dir) {
  std::vector<std::string> files;
  const fs::path root = "/proc/" + std::to_string(pid) + "/root";
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(root / dir.relative_path(), fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) {
      files.push_back("/" + it->path().lexically_relative(root).string());
    }
  }
  return files;
}

class SandboxTest : public ProgramTest {
 protected:
  void SetUp() override {
    // The session's HOME and XDG folders outside /tmp, as a user's are: the sandbox lays a /tmp of
    // its own over the system's, which would hide them whatever else it did.
    const fs::path homes = build_dir() / "e2e-homes";
    fs::create_directories(homes);
    ::setenv("TMPDIR", homes.c_str(), 1);
    ProgramTest::SetUp();
    server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
    session().write_server_json(server_.origin());
  }
  fs::path home() { return session().root() / "home"; }
  FixtureServer server_;
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST_F(SandboxTest, TheWebProcessesSeeNoFileOfTheUsersFolders) {
  // The user's own files, and what the program keeps: all of it out of the pages' reach.
  const fs::path data = session().app_data_dir();
  const std::vector<fs::path> private_files = {
      home() / "Documents" / "secret.txt", home() / "Downloads" / "report.pdf", session().server_json(),
      data / "documents" / "d" / "v" / "a.pdf", data / "webapps" / "demo" / "current" / "index.html"};
  for (const auto& file : private_files) {
    if (!fs::exists(file)) write(file, "the user's own");
  }
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  std::vector<pid_t> web;
  ASSERT_TRUE(x().wait_until([&] { return !(web = web_processes(program().pid())).empty(); }))
      << "no web process found";
  // What the engine itself hands each web process of the user's folders: the cache folder and the
  // media-key store (its font, sound and GTK settings are not there in a test's folders).
  const std::vector<fs::path> engines_own = {session().root() / "cache", data / "mediakeys"};
  for (pid_t pid : web) {
    for (const char* kind : {"mnt", "pid", "net"}) {
      EXPECT_NE(name_space(pid, kind), name_space(::getpid(), kind))
          << pid << " shares the " << kind << " namespace";
    }
    std::string shown;
    for (const auto& file : files_seen_by(pid, session().root())) {
      const bool own = std::any_of(engines_own.begin(), engines_own.end(),
                                   [&](const fs::path& dir) { return file.starts_with(dir.string() + "/"); });
      if (!own) shown += "\n  " + file;
    }
    EXPECT_EQ(shown, "") << pid << " sees these files of the user:" << shown;
  }
  for (const auto& file : private_files) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(session().program_output().find("sandbox"), std::string::npos) << session().program_output();
}

// Where bubblewrap cannot make the sandbox, the program says so once on its error output and runs
// its pages without it.
struct Refusal {
  const char* name;
  const char* reason;  // what the line on the error output names
};
class SandboxRefusedTest : public SandboxTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SandboxRefusedTest, TheProgramSaysSoOnceAndGoesOn) {
  std::string started = "qen";
  if (GetParam().name == std::string("NoUserNamespaces")) {
    // As in a container that lets its processes make no user namespace and hold no capability.
    started = (session().root() / "without-namespaces").string();
    write(started,
          "#!/bin/sh\nexec unshare --user --map-root-user sh -c 'echo 0 > "
          "/proc/sys/user/max_user_namespaces && exec setpriv --bounding-set=-all --inh-caps=-all "
          "--no-new-privs \"$0\"' " +
              (build_dir() / "qen").string() + "\n");
    fs::permissions(started, fs::perms::owner_all);
  } else {
    // A session bus that the environment names and that is not there: the engine would bind its
    // folder into the sandbox of its bus proxy.
    session().set_env("DBUS_SESSION_BUS_ADDRESS",
                      "unix:path=" + (session().root() / "no-bus" / "bus").string());
  }
  Window w = start_and_wait_window(started);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded")) << "the page did not load without the sandbox";
  std::vector<pid_t> web;
  ASSERT_TRUE(x().wait_until([&] { return !(web = web_processes(program().pid())).empty(); }));
  EXPECT_EQ(mount_namespace(web.front()), mount_namespace(::getpid()));
  const std::string output = session().program_output();
  const std::string said = "qen: the web pages run without the engine's sandbox: ";
  const auto at = output.find(said);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find(said, at + 1), std::string::npos) << "said more than once:\n" << output;
  EXPECT_NE(output.find(GetParam().reason, at), std::string::npos) << "without the reason:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Causes, SandboxRefusedTest,
                         ::testing::Values(Refusal{"NoUserNamespaces", "Creating new namespace failed"},
                                           Refusal{"NoSessionBus", "no-bus"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qen::e2e
