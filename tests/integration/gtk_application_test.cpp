// The application with a real engine: a failed start-up step, and a later start handing over to the
// first one on a session bus of the test's own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtk_fixture.hpp"
#include "support/poll.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

// The single-instance guard needs two processes on one session bus: this test binary, started
// again with QEN_TEST_INSTANCE set, plays the first or the later start instead of running tests.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // Only an unset variable takes the fallback; one set to an empty string is returned as it is.
  return value ? value : fallback;
}

// Gives the exit status of the helper process: 3 when the build fails, otherwise what the run
// returns. Only the role "first" gets through the setup. Any other role that reaches it fails
// there, so a later start that is not handed over cannot pass for one that was.
int play_instance(const std::string& role) {
  // Started without the test runner's options: its own command line is the one handed over.
  auto app = gtk::create_application();
  const fs::path dir = env_or("QEN_TEST_INSTANCE_DIR", "/tmp");
  // Called in the first process with the later start's arguments and directory. It writes the
  // directory on the first line, then one argument per line, the order the test compares with.
  app->on_hand_over([dir](Toolkit& toolkit, const std::vector<std::string>& args, const std::string& cwd) {
    std::ofstream out(dir / "hand-over");
    out << cwd << "\n";
    for (const auto& arg : args) out << arg << "\n";
    // Closed before any window is destroyed: the record is complete by the time the run can end.
    out.close();
    (void)toolkit.unminimize_window("main");
    (void)toolkit.focus_window("main");
    // The list is the caller's to free, its widgets are not. Deleting the current link gives the
    // next one, so the list is freed as it is walked.
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
      // Toplevels that belong to no application are left alone. With its last window gone a
      // GtkApplication has nothing to keep it running, which is how the first start comes to its
      // end.
      if (gtk_window_get_application(GTK_WINDOW(l->data))) gtk_widget_destroy(GTK_WIDGET(l->data));
    }
  });
  app->set_setup([dir, role](Toolkit& toolkit, SetupDone done) {
    if (role != "first") return done(fail("the later start ran its setup"));
    if (auto made = toolkit.create_window({"main", "QEN", {400, 300}, {}}); !made) return done(made);
    // Written only after the window exists, since the test launches the later start as soon as it
    // sees this file.
    std::ofstream(dir / "ready") << "ready\n";
    done({});
  });
  AppConfig config;
  config.application_id = env_or("QEN_TEST_INSTANCE_ID", "app.tavu.qen.test.instance");
  config.window_state_file = ".window-state.json";
  if (auto built = app->build(config); !built) return 3;
  return app->run();
}

class InstanceEnvironment : public Environment {
 public:
  void SetUp() override {
    // Global environments are set up before the first test, so a helper process leaves here with
    // its role's status and runs no test. The role is looked up before the base set-up, which a
    // helper therefore never enters.
    if (const char* role = std::getenv("QEN_TEST_INSTANCE")) _exit(play_instance(role));
    Environment::SetUp();
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new InstanceEnvironment);

TEST(GtkApplication, FailedSetupEndsTheRunWithItsErrorAndNoWindow) {
  auto app = gtk::create_application({"qen"});
  bool had_window = false;
  app->set_setup([&](Toolkit& toolkit, SetupDone done) {
    (void)toolkit.create_window({"main", "QEN", {800, 600}, {400, 300}});
    // Noted while the setup is running: together with the check after the run it shows that the
    // window was there and was removed, not that it was never made.
    had_window = toolkit.has_window("main");
    done(fail("grant failed"));
  });
  AppConfig config;
  // The process id keeps test runs side by side on one bus from taking each other for the first
  // instance.
  config.application_id = "app.tavu.qen.test.p" + std::to_string(getpid()) + "fail";
  config.window_state_file = ".window-state.json";
  ASSERT_TRUE(app->build(config));
  testing::internal::CaptureStderr();
  int status = app->run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("error while running QEN: grant failed\n"), std::string::npos) << err;
  EXPECT_TRUE(had_window);
  EXPECT_FALSE(app->toolkit().has_window("main"));
}

std::vector<std::string> instance_env(const std::string& role, const std::string& bus, const fs::path& dir) {
  std::vector<std::string> env;
  gchar** all = g_get_environ();
  for (gchar** e = all; *e; ++e) {
    // The inherited address is dropped, not just followed by the new one, as a lookup could
    // otherwise find the old entry first.
    if (!g_str_has_prefix(*e, "DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
  }
  g_strfreev(all);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  env.push_back("QEN_TEST_INSTANCE=" + role);
  env.push_back("QEN_TEST_INSTANCE_DIR=" + dir.string());
  // This is the test's own process id, not the helper's, so both starts get the same application
  // id, which the hand-over depends on.
  env.push_back("QEN_TEST_INSTANCE_ID=app.tavu.qen.test.single" + std::to_string(getpid()));
  return env;
}

// The pointers go into the strings passed in, which must stay alive and unchanged until the spawn
// call returns. The closing null ends the array for exec.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The processes the test started (with G_SPAWN_DO_NOT_REAP_CHILD): on a failed assertion none of
// them outlives the test.
struct Children {
  std::vector<GPid> running;
  pid_t daemon = 0;
  // Whether `pid` has ended; reaps it and gives its wait status.
  bool ended(GPid pid, int& status) {
    // With WNOHANG the call gives 0 while the process runs, and -1 once it has been reaped. Both
    // read as not ended, so a pid must not be asked about again after a true answer.
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    // A reaped pid can be given to another process; taking it off the list keeps the destructor
    // from killing that one.
    std::erase(running, pid);
    g_spawn_close_pid(pid);
    return true;
  }
  ~Children() {
    for (GPid pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    // The daemon forked itself away and is no child of the test, so it is signalled but not waited
    // for. Zero means none is known, and kill with 0 would hit the test's own process group.
    if (daemon > 0) kill(daemon, SIGTERM);
  }
};

TEST(GtkApplication, ALaterStartHandsOverToTheFirstAndEndsWithZero) {
  const fs::path dir = scratch_dir() / "single-instance";
  fs::create_directories(dir);

  // A session bus of the test's own.
  gchar* out = nullptr;
  gint wait_status = 0;
  const gchar* daemon_argv[] = {"dbus-daemon",       "--session",     "--fork",
                                "--print-address=1", "--print-pid=1", nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(daemon_argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, &out, nullptr, &wait_status, nullptr));
  std::string printed = out ? out : "";
  g_free(out);
  // The address is on the first line and the pid on the second: "unix:path=/tmp/b\n4711\n" gives
  // that path as the bus and 4711 as the daemon.
  std::string bus = printed.substr(0, printed.find('\n'));
  Children children;
  children.daemon = std::atoi(printed.substr(printed.find('\n') + 1).c_str());
  ASSERT_FALSE(bus.empty());

  std::vector<std::string> first_argv = {"/proc/self/exe"};
  first_argv[0] = fs::read_symlink("/proc/self/exe").string();
  auto first_env = instance_env("first", bus, dir);
  GPid first = 0;
  auto first_args = c_strings(first_argv);
  auto first_envp = c_strings(first_env);
  ASSERT_TRUE(g_spawn_async(nullptr, first_args.data(), first_envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &first, nullptr));
  children.running.push_back(first);
  // The first start has no event loop of the test's to report on: its file is polled, within a bound.
  int first_status = -1;
  // Also stops when the first start dies, so a crash is reported at once instead of after the
  // whole bound.
  ASSERT_TRUE(
      test::poll_until([&] { return fs::exists(dir / "ready") || children.ended(first, first_status); }));
  ASSERT_TRUE(fs::exists(dir / "ready")) << "the first start ended before it was ready: " << first_status;

  std::vector<std::string> later_argv = {first_argv[0], "/tmp/a-document.pdf"};
  auto later_env = instance_env("later", bus, dir);
  auto later_args = c_strings(later_argv);
  auto later_envp = c_strings(later_env);
  GPid later = 0;
  // Started in "/", unlike the first, which inherits the test's directory: the first line of the
  // record then shows whose directory was handed over.
  ASSERT_TRUE(g_spawn_async("/", later_args.data(), later_envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &later, nullptr));
  children.running.push_back(later);
  int later_status = -1;
  ASSERT_TRUE(test::poll_until([&] { return children.ended(later, later_status); }))
      << "the later start did not end";
  ASSERT_TRUE(test::poll_until([&] { return children.ended(first, first_status); }))
      << "the first start did not end";

  EXPECT_TRUE(WIFEXITED(later_status) && WEXITSTATUS(later_status) == 0) << later_status;
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << first_status;
  std::ifstream handed(dir / "hand-over");
  std::vector<std::string> lines;
  for (std::string line; std::getline(handed, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"/", first_argv[0], "/tmp/a-document.pdf"}));
}

}  // namespace
}  // namespace qen::platform
