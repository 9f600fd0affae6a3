// The GTK services against a real X server (Xvfb when no display is given) and real GIO
// launching with fake default handlers.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_state.hpp"
#include "platform_gtk/dialog_service.hpp"
#include "platform_gtk/languages.hpp"
#include "platform_gtk/link_opener.hpp"
#include "platform_gtk/paths.hpp"
#include "platform_gtk/window_state_store.hpp"
#include "platform_gtk/window_system.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"

// Exercises the GTK helpers for window state, dialogs, links, folders and languages in two ways.
// The window and dialog tests run in this process: their fixture brings up a display at first
// need, and the tests then turn a GLib loop until a condition holds. The link, folder and language
// tests start this binary again with a changed environment, where a namespace-scope initializer
// does one action, writes the result to a file and exits before main. The parent compares that
// text with what it expects. The fixtures give each test a temporary folder of its own for files,
// handlers and child output.
extern char** environ;

namespace qen::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so callers that must tell absent from
// empty wait for the file first.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed before the function returns and another
// process may read the file at once.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// ---------------------------------------------------------------------------------------------
// GLib reads XDG_* and the locale variables once per process, so what depends on them runs in a
// child: this very binary, started with QEN_TEST_CHILD set, does one thing before main and ends.

std::string status_text(const Status& status) { return status.ok() ? "ok" : "error: " + status.error_text(); }
// Errors become text with the prefix "error: ", so a child can report success and failure through
// the same output file.
std::string path_text(const Result<fs::path>& path) {
  return path.ok() ? path->string() : "error: " + path.error_text();
}

// The work sits in an initializer because static initialization runs before main, so the child
// ends without running a test. It also comes before the X server environment further down, which
// the child therefore does not register. In a normal run the variable is unset, the value is false
// and nothing else happens.
[[maybe_unused]] const bool k_is_child = [] {
  const char* action = std::getenv("QEN_TEST_CHILD");
  if (action == nullptr) return false;
  const char* argument = std::getenv("QEN_TEST_CHILD_ARG");
  std::string out;
  if (std::string(action) == "open") {
    out = status_text(open_with_default_handler(argument != nullptr ? argument : ""));
  } else if (std::string(action) == "paths") {
    // The order and the missing last newline matter: the folder test compares the whole text, with
    // data first, local data second and downloads third.
    out = path_text(app_data_dir()) + "\n" + path_text(app_local_data_dir()) + "\n" +
          path_text(user_downloads_dir());
  } else if (std::string(action) == "languages") {
    for (const auto& tag : user_language_tags()) out += tag + "\n";
  }
  // This temporary stream closes at the semicolon. That flushes the output, which _Exit on the
  // next line would not do for a stream still open.
  std::ofstream(std::getenv("QEN_TEST_CHILD_OUT"), std::ios::binary) << out;
  // Ends the process without running destructors or exit handlers, so nothing half initialized is
  // torn down.
  std::_Exit(0);
}();

// Runs the child with `action` in the given environment changes ("NAME=value", or "NAME" to
// remove it) and gives what it wrote.
std::string run_child(const fs::path& scratch, const std::string& action, const std::string& argument,
                      const std::vector<std::string>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  const fs::path out = scratch / ("child-" + action + ".txt");
  // One test runs the same action twice in the same folder. Removing the old output keeps a child
  // that dies early from seeming to give the earlier answer.
  fs::remove(out);
  std::vector<std::string> all = changes;
  all.push_back("QEN_TEST_CHILD=" + action);
  all.push_back("QEN_TEST_CHILD_ARG=" + argument);
  all.push_back("QEN_TEST_CHILD_OUT=" + out.string());
  for (const auto& change : all) {
    // For a change without "=", find gives npos and substr takes the whole string, so the name is
    // right for both forms.
    const std::string name = change.substr(0, change.find('='));
    // The "=" belongs to the match: removing LANG drops "LANG=de_AT.UTF-8" but leaves
    // "LANGUAGE=en_GB:de" alone. Erasing before adding also avoids two entries for one name.
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not be changed or moved
  // before the spawn.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return "spawn failed";
  // WNOHANG keeps the wait bounded: waitpid gives 0 while the child runs and its pid once it has
  // ended and been reaped. Only a child still unreaped when the patience ends is killed.
  if (!test::poll_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; })) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return "the child did not end";
  }
  return read_file(out);
}

// Waits for a file another process writes.
bool wait_for_file(const fs::path& file) {
  // Existence is enough only because the handler script writes to a ".tmp" name and then renames
  // it, so the file appears with its whole content.
  return test::poll_until([&] { return fs::exists(file); });
}

// ---------------------------------------------------------------------------------------------
// The X server: the one given in DISPLAY, or an Xvfb of the tests' own, started at first need
// and stopped when the tests end.

class XServer : public ::testing::Environment {
 public:
  // The test framework owns the object; this pointer lets fixtures reach it.
  static XServer* instance;

  // True when GTK is up on a display.
  bool ensure() {
    // The first outcome is kept, good or bad, so a failed start is not tried again for each test.
    if (tried_) return ready_;
    tried_ = true;
    if (std::getenv("DISPLAY") == nullptr && !start_xvfb()) return false;
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in the tests
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // process, so the test can fail with a message.
    ready_ = gtk_init_check(nullptr, nullptr);
    return ready_;
  }

  // Zero means no server was started here, so a display given from outside is left running.
  void TearDown() override {
    if (xvfb_ == 0) return;
    // Closing first keeps GDK from dying of a lost connection on its way out.
    if (ready_ && gdk_display_get_default() != nullptr) gdk_display_close(gdk_display_get_default());
    ::kill(xvfb_, SIGTERM);
    ::waitpid(xvfb_, nullptr, 0);
    xvfb_ = 0;
  }

 private:
  // The server picks a free display number itself and writes it to the pipe. The write end is
  // named by its descriptor number, which stays valid across exec because pipe() sets no
  // close-on-exec flag.
  bool start_xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd",   fd,          "-screen",
                                     "0",    "1600x1200x24", "-nolisten", "tcp"};
    // Built before the fork, so the child allocates nothing between fork and exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server ends with this process however it ends (a sanitizer's report ends it at once):
    // a server left running would hold the test runner's output pipe open, and the run with it.
    const pid_t parent = ::getpid();
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal is sent only for a parent that ends after prctl. If the parent was
      // already gone by then, getppid differs from the saved pid and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    if (xvfb_ < 0) {
      // Back to zero, or TearDown would pass -1 to kill, which signals every process the user may
      // signal.
      xvfb_ = 0;
      ::close(fds[0]);
      return false;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // Reading stops at the newline, or at end of file if the server exits first. The parent closed
    // its own write end above; with it open, the end of file would not come and this would block.
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    // Nothing was read, so the server did not come up. `xvfb_` stays set, and TearDown still ends
    // and reaps the child. With "99" read, DISPLAY becomes ":99".
    if (number.empty()) return false;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    return true;
  }

  bool tried_ = false;
  bool ready_ = false;
  pid_t xvfb_ = 0;
};
XServer* XServer::instance = static_cast<XServer*>(::testing::AddGlobalTestEnvironment(new XServer));

// Runs GLib's loop (g_main_loop_run, so this thread owns the default context as in the
// program) until `done` holds, polling it; `start` runs first, inside the loop. False when the
// patience ran out.
bool run_loop_until(const std::function<bool()>& done, const std::function<void()>& start = {}) {
  // Lives on this function's frame and refers to the caller's callables, so it is valid only until
  // the function returns. A source id of 0 means that source has already ended.
  struct State {
    const std::function<bool()>& done;
    const std::function<void()>& start;
    GMainLoop* loop;
    bool met = false;
    guint begin = 0;
    guint poll = 0;
    guint guard = 0;
  } state{done, start, g_main_loop_new(nullptr, FALSE)};
  // The poll can end the loop before an idle source gets its turn: every source that names this
  // frame is removed before it returns, or a later loop would run it on a dead frame.
  state.begin = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        // Returning G_SOURCE_REMOVE destroys the source. Clearing the id keeps the cleanup below
        // from removing an id that no longer exists.
        s->begin = 0;
        if (s->start) s->start();
        return G_SOURCE_REMOVE;
      },
      &state);
  // `done` is asked about every 10 ms on the loop thread, so it may touch widgets, but must not
  // block.
  state.poll = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        if (!s->done()) return G_SOURCE_CONTINUE;
        s->met = true;
        s->poll = 0;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
      },
      &state);
  // After 60 seconds the loop ends with `met` still false, which the caller sees as a failure.
  state.guard = g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        s->guard = 0;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
      },
      &state);
  g_main_loop_run(state.loop);
  // On success the guard is normally the source still pending; after a timeout it is the poll.
  if (state.begin != 0) g_source_remove(state.begin);
  if (state.poll != 0) g_source_remove(state.poll);
  if (state.guard != 0) g_source_remove(state.guard);
  g_main_loop_unref(state.loop);
  return state.met;
}

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_FAIL is fatal, so the test body does not run and no widget is made without a display.
    if (!XServer::instance->ensure()) GTEST_FAIL() << "no X display (Xvfb missing?)";
  }
  test::TempDir temp_;
  // Refers into `temp_`, so it must be declared after it.
  const fs::path& dir_ = temp_.path();
};

// ---------------------------------------------------------------------------------------------

using WindowStateStoreTest = GtkTest;

Size window_size(GtkWindow* window) {
  Size size;
  gtk_window_get_size(window, &size.width, &size.height);
  return size;
}

std::pair<int, int> window_position(GtkWindow* window) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  return {x, y};
}

// The default size of 1280x840 differs from the saved 640x480, so the size check passes only if
// restore took effect. Restoring comes before the window is shown.
TEST_F(WindowStateStoreTest, RestoresASavedWindowAndSavesWhatChangesUntilItCloses) {
  const fs::path file = dir_ / ".window-state.json";
  ASSERT_TRUE(
      save_window_states(
          file, {{"main", WindowState{.x = 50, .y = 60, .width = 640, .height = 480, .has_position = true}}})
          .ok());
  WindowStateStore store(file);
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 1280, 840);
  store.restore("main", window);
  store.track("main", window);
  gtk_widget_show(GTK_WIDGET(window));
  // Where the window system does not let a program place windows, the position checks are skipped
  // and the saved state is expected to hold 0,0 with has_position false.
  const bool placeable = can_place_windows(gtk_widget_get_display(GTK_WIDGET(window)));

  ASSERT_TRUE(run_loop_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  ASSERT_TRUE(run_loop_until([&] {
    return window_size(window) == Size{640, 480};
  })) << window_size(window).width
      << "x" << window_size(window).height;
  if (placeable) {
    EXPECT_TRUE(run_loop_until([&] {
      return window_position(window) == std::pair{50, 60};
    })) << window_position(window).first
        << "," << window_position(window).second;
  }

  // A change reaches the file once it has settled, without anyone asking for a save.
  gtk_window_resize(window, 700, 500);
  gtk_window_move(window, 80, 90);
  const WindowState moved{.x = placeable ? 80 : 0,
                          .y = placeable ? 90 : 0,
                          .width = 700,
                          .height = 500,
                          .has_position = placeable};
  // Resize and move take effect through the loop, so the file is read again at each poll until it
  // holds size and position together.
  EXPECT_TRUE(run_loop_until([&] {
    auto saved = load_window_states(file);
    return saved.count("main") == 1 && saved.at("main") == moved;
  }));

  // Closing keeps what the user saw last: shown, at its last size.
  gtk_window_resize(window, 720, 520);
  // The new size must have reached the window before it is closed, or the last size seen could
  // still be 700x500.
  ASSERT_TRUE(run_loop_until([&] { return window_size(window) == Size{720, 520}; }));
  bool destroyed = false;
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &destroyed);
  // Closing is asked for here and carried out later by the loop, so the destroy signal is awaited
  // before saving.
  gtk_window_close(window);
  ASSERT_TRUE(run_loop_until([&] { return destroyed; }));
  store.save_now();
  const auto saved = load_window_states(file);
  ASSERT_EQ(saved.count("main"), 1u);
  EXPECT_EQ(saved.at("main").width, 720);
  EXPECT_EQ(saved.at("main").height, 520);
  EXPECT_TRUE(saved.at("main").visible);
}

TEST_F(WindowStateStoreTest, LeavesPlacementToTheSystemWhenTheSavedPlaceIsOnNoMonitor) {
  const fs::path file = dir_ / ".window-state.json";
  ASSERT_TRUE(save_window_states(file, {{"main", WindowState{.x = -5000,
                                                             .y = -5000,
                                                             .width = 300,
                                                             .height = 200,
                                                             .has_position = true,
                                                             .decorated = false}}})
                  .ok());
  WindowStateStore store(file);
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  store.restore("main", window);
  EXPECT_FALSE(gtk_window_get_decorated(window));
  gtk_widget_show(GTK_WIDGET(window));
  ASSERT_TRUE(run_loop_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  EXPECT_TRUE(run_loop_until([&] { return window_size(window) == Size{300, 200}; }));
  // A window 300 wide at x = -300 would end exactly at the left edge, and one 200 high at y = -200
  // at the top. Larger values rule out the saved -5000,-5000.
  EXPECT_GT(window_position(window).first, -300);
  EXPECT_GT(window_position(window).second, -200);
  gtk_widget_destroy(GTK_WIDGET(window));
}

// ---------------------------------------------------------------------------------------------

using DialogTest = GtkTest;

// Unmapped dialogs are passed over, so a dialog is not answered before it is on screen. The list
// is freed, but the windows in it are not owned here.
GtkDialog* find_message_dialog() {
  GtkDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      found = GTK_DIALOG(item->data);
  }
  g_list_free(toplevels);
  return found;
}

// gtk_label_get_text leaves out mnemonic underscores. The expected "Not_now" therefore shows that
// the underscore was taken as plain text; as a mnemonic it would read "Notnow".
std::string button_text(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  if (button == nullptr) return "<none>";
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "<no label>";
}

TEST_F(DialogTest, BlocksTheCallingThreadUntilTheUserAnswers) {
  enum class Answer { first, second, close };
  struct Case {
    std::string name;
    MessageBox box;
    Answer answer;
    bool expected;
    std::string second_label;  // what the dialog shows for the second button
  };
  const std::vector<Case> cases = {
      {"one button",
       {"QEN", "Nothing new.", MessageKind::info, "OK", std::nullopt},
       Answer::first,
       true,
       "<none>"},
      {"first of two",
       {"QEN", "Update to 1.0.1?", MessageKind::warning, "Install", "Not_now"},
       Answer::first,
       true,
       "Not_now"},
      {"second of two", {"QEN", "Update?", MessageKind::info, "Ja", "Nein"}, Answer::second, false, "Nein"},
      {"closed unanswered",
       {"QEN", "Failed.", MessageKind::error, "OK", "Cancel"},
       Answer::close,
       false,
       "Cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> finished{false};
    // Starts as the opposite of the expected answer, so a call that never stores its result fails
    // the check.
    bool result = !c.expected;
    std::thread worker;
    std::string title, first_label, second_label;
    const bool answered = run_loop_until(
        [&] {
          GtkDialog* dialog = find_message_dialog();
          if (dialog == nullptr) return false;
          title = gtk_window_get_title(GTK_WINDOW(dialog));
          first_label = button_text(dialog, GTK_RESPONSE_OK);
          second_label = button_text(dialog, GTK_RESPONSE_CANCEL);
          EXPECT_FALSE(finished.load()) << "returned before the answer";
          // Destroying the dialog stands for a user who closes it without choosing, which must
          // count as false.
          if (c.answer == Answer::close)
            gtk_widget_destroy(GTK_WIDGET(dialog));
          else
            gtk_widget_activate(gtk_dialog_get_widget_for_response(
                dialog, c.answer == Answer::first ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL));
          return true;
        },
        [&] {
          // Started from inside the loop, so the loop is already running when the worker asks for
          // its dialog.
          worker = std::thread([&] {
            result = show_message_box_blocking(c.box);
            finished = true;
          });
        });
    EXPECT_TRUE(answered) << "no dialog appeared";
    // The loop must keep turning until the worker has its answer. Joining at once would block the
    // thread that the dialog needs.
    EXPECT_TRUE(run_loop_until([&] { return finished.load(); }));
    // The thread is not joinable if the start callback did not run.
    if (worker.joinable()) worker.join();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(title, c.box.title);
    EXPECT_EQ(first_label, c.box.ok_label);
    EXPECT_EQ(second_label, c.second_label);
  }
}

// A blocking wait on the loop thread would stop the loop that has to deliver the answer. The call
// must give false without showing a dialog.
TEST_F(DialogTest, RefusesAtOnceOnTheLoopThread) {
  bool result = true;
  bool returned = false;
  EXPECT_TRUE(
      run_loop_until([&] { return returned; },
                     [&] {
                       result = show_message_box_blocking({"QEN", "text", MessageKind::info, "OK", {}});
                       returned = true;
                     }));
  EXPECT_FALSE(result);
  EXPECT_EQ(find_message_dialog(), nullptr);
}

// ---------------------------------------------------------------------------------------------

class ChildTest : public ::testing::Test {
 protected:
  // A handler whose Exec records its argument in `record`, made the user's default for `types`.
  void install_handler(const std::string& name, const std::string& types, const fs::path& record) {
    const fs::path script = dir_ / (name + ".sh");
    // The rename publishes the record in one step, so a waiting test does not read a half-written
    // argument.
    write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + ".tmp' && mv '" +
                           record.string() + ".tmp' '" + record.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(dir_ / "data/applications" / (name + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + script.string() +
                   " %u\nMimeType=" + types + ";\nNoDisplay=true\n");
    // The list file is rewritten whole on each call, so earlier entries are collected here;
    // otherwise a second handler would drop the first one's default.
    mimeapps_ += types + "=" + name + ".desktop\n";
    write_file(dir_ / "config/mimeapps.list", "[Default Applications]\n" + mimeapps_);
  }

  // The child reaches no session bus: with a display and no bus address GIO would start one for
  // its "launched" notice, whose worker thread hands messages over with GLib's own locks, which the
  // thread sanitizer cannot see, and a bus of its own would outlive the test.
  std::vector<std::string> isolated() const {
    // The data and config folders match where install_handler writes, so the child finds these
    // handlers as the user's own.
    return {"HOME=" + dir_.string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_CONFIG_DIRS=" + (dir_ / "etc").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string()};
  }

  test::TempDir temp_;
  const fs::path& dir_ = temp_.path();
  std::string mimeapps_;
};

using LinkOpenerTest = ChildTest;

TEST_F(LinkOpenerTest, OpensAddressesAndFilesWithTheUsersDefaultHandler) {
  install_handler("qen-test-browser", "x-scheme-handler/https", dir_ / "browser.txt");
  install_handler("qen-test-viewer", "application/pdf", dir_ / "viewer.txt");
  const fs::path document = dir_ / "report.pdf";
  // Both the ".pdf" name and the "%PDF-" start mark it as application/pdf, the type the viewer is
  // registered for.
  write_file(document, "%PDF-1.4\n%%EOF\n");
  struct Case {
    std::string uri;
    fs::path record;
    std::string received;
  };
  const std::vector<Case> cases = {
      {"https://docs.example.org/a?b=c#d", dir_ / "browser.txt", "https://docs.example.org/a?b=c#d"},
      // GIO hands a local file to a "%u" handler as its path.
      {"file://" + document.string(), dir_ / "viewer.txt", document.string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_child(dir_, "open", c.uri, isolated()), "ok") << c.uri;
    // "ok" tells only that the launch succeeded. The handler is a separate process that may write
    // its record later.
    ASSERT_TRUE(wait_for_file(c.record)) << c.uri;
    EXPECT_EQ(read_file(c.record), c.received) << c.uri;
  }
}

TEST_F(LinkOpenerTest, AnAddressNoHandlerTakesGivesGiosErrorText) {
  const std::string out = run_child(dir_, "open", "qen-no-such-scheme:thing", isolated());
  // rfind with position 0 is a prefix test. The size check after it demands some text beyond the
  // prefix.
  EXPECT_EQ(out.rfind("error: ", 0), 0u) << out;
  EXPECT_GT(out.size(), std::string("error: ").size()) << out;
}

using PathsTest = ChildTest;

// The first child finds no user-dirs.dirs and reports an error for downloads only. In the second,
// $HOME is the temporary folder, so "$HOME/Fetched" comes out as `Fetched` inside it.
TEST_F(PathsTest, DataFoldersFollowXdgDataHomeAndDownloadsNeedsUserDirs) {
  const std::string data = (dir_ / "data").string();
  EXPECT_EQ(run_child(dir_, "paths", "", isolated()),
            data + "/app.tavu.qen.desktop\n" + data + "/app.tavu.qen.desktop\nerror: no Downloads folder");
  write_file(dir_ / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(
      run_child(dir_, "paths", "", isolated()),
      data + "/app.tavu.qen.desktop\n" + data + "/app.tavu.qen.desktop\n" + (dir_ / "Fetched").string());
}

using LanguagesTest = ChildTest;

TEST_F(LanguagesTest, UserLanguagesFollowTheLocaleVariables) {
  struct Case {
    std::vector<std::string> environment;
    std::string tags;
  };
  // Names without "=" are removed from the child's environment. de_AT.UTF-8 loses its encoding and
  // gives de-AT, then de, then the closing en-US. In the second case LANGUAGE lists en_GB and de,
  // giving en-GB, en, de, en-US. With no locale set, en-US alone remains.
  const std::vector<Case> cases = {
      {{"LANG=de_AT.UTF-8", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}, "de-AT\nde\nen-US\n"},
      {{"LANG=en_GB.UTF-8", "LANGUAGE=en_GB:de", "LC_ALL", "LC_MESSAGES"}, "en-GB\nen\nde\nen-US\n"},
      {{"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}, "en-US\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_child(dir_, "languages", "", c.environment), c.tags)
        << c.environment[0] << " " << c.environment[1];
  }
}

}  // namespace
}  // namespace qen::platform::gtk
