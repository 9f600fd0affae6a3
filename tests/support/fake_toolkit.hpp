#pragma once
// A fake window toolkit for unit tests: records what the code under test asks of it, fails any
// operation on request, and keeps its data directories in a temporary folder of its own. Like the
// real one it holds the threading rule: a window or view operation from a task, or from any thread
// but the one that made the fake, ends the test process with a message naming the operation. Like
// an engine that makes its views asynchronously it completes a creation only on a later turn of
// its loop (turn_loop, or run_tasks), never inside create_view: a caller that uses a view before
// its creation has come back finds no view.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit.hpp"
#include "support/fake_http.hpp"
#include "support/temp_dir.hpp"

namespace qen::test {

class FakeToolkit : public platform::Toolkit {
 public:
  struct Window {
    platform::WindowOptions options;
    bool minimized = false;
    int focus_count = 0;
    std::size_t permission_sets_at_creation = 0;  // how many sets the store held then
  };
  struct View {
    std::string window_label;
    platform::ViewOptions options;  // as created (its url is the start address)
    std::string url;                // the current address
    bool visible = true;
  };
  struct Navigation {
    std::string view_label;
    std::string url;
    // The remote patterns of the store's sets when it began.
    std::vector<std::string> patterns_at_start;
  };
  struct Event {
    std::string name;
    Json payload;
  };
  struct Delayed {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };

  // What a test stops to play the end of the program.
  std::stop_source stop;
  std::optional<std::stop_token> given_stop;

  FakeToolkit();
  FakeToolkit(const FakeToolkit&) = delete;
  FakeToolkit& operator=(const FakeToolkit&) = delete;

  // Switches: when set, the operation fails with this text (and changes nothing).
  std::optional<std::string> fail_create_window, fail_create_view, fail_navigate, fail_unminimize, fail_focus,
      fail_set_view_bounds, fail_show_view, fail_hide_view, fail_close_view, fail_open_uri, fail_data_dir,
      fail_local_data_dir, fail_downloads_dir;

  // Spawned tasks run at once on the calling thread when true; otherwise they wait in `tasks`
  // until run_tasks().
  bool run_tasks_at_once = false;
  // The answer of every message box.
  bool message_box_answer = false;
  std::vector<std::string> languages = {"en-US"};
  // What http() answers with.
  FakeHttpClient fake_http;

  // What was asked, in order. `log` holds one line per operation ("create_window main",
  // "navigate main https://x/", "spawn", ...), so tests can check the order of steps.
  std::map<std::string, Window> windows;
  std::map<std::string, View> views;
  std::vector<Navigation> navigations;
  std::vector<std::string> opened_uris;
  std::vector<platform::Notification> notifications;
  std::vector<Event> events;
  std::vector<platform::MessageBox> message_boxes;
  std::deque<std::function<void()>> tasks;
  std::vector<Delayed> delayed_tasks;
  // Profiles asked to be released, with what to run once the engine would have let go of each.
  std::vector<std::pair<std::filesystem::path, std::function<void()>>> profile_releases;
  // Lets the engine go of every profile asked for so far, as the end of their contexts would.
  void release_profiles();
  std::vector<std::string> log;

  // Runs the waiting tasks (also those they spawn), and the loop's turns between them, until none
  // of either is left; returns how many tasks ran.
  int run_tasks();
  // Runs what waits for the next turns of the loop (completed creations) until nothing does.
  void turn_loop();
  // Views asked for whose creation has not come back yet.
  std::map<std::string, View> views_being_made;
  int spawn_count() const;

  std::filesystem::path root() const { return temp_.path(); }
  // Where data_dir(), local_data_dir() and downloads_dir() point (not created beforehand).
  std::filesystem::path roaming_dir() const { return places_root().value_or(temp_.path()) / "roaming"; }
  std::filesystem::path local_dir() const { return places_root().value_or(temp_.path()) / "local"; }
  // Where those folders lie instead, for a test whose state outlives one process.
  std::optional<std::filesystem::path> places_root_override;
  const std::optional<std::filesystem::path>& places_root() const { return places_root_override; }
  std::filesystem::path download_dir() const { return temp_.path() / "Downloads"; }

  // platform::Toolkit
  Status create_window(const platform::WindowOptions& options) override;
  bool has_window(const std::string& label) const override;
  Status unminimize_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  Status set_window_title(const std::string& label, const std::string& title) override;
  void create_view(const std::string& window_label, const platform::ViewOptions& options,
                   platform::ViewCreated created) override;
  bool has_view(const std::string& label) const override;
  Status navigate(const std::string& view_label, const std::string& url) override;
  Result<std::string> view_url(const std::string& view_label) const override;
  Status set_view_bounds(const std::string& view_label, const platform::Bounds& bounds) override;
  Status show_view(const std::string& view_label) override;
  Status hide_view(const std::string& view_label) override;
  Status close_view(const std::string& view_label) override;
  void release_profile(const std::filesystem::path& profile_dir, std::function<void()> released) override;
  std::string builtin_origin() const override { return "qen://localhost"; }
  void emit(const std::string& event, const Json& payload) override;
  platform::PermissionStore& permissions() override { return permissions_; }
  platform::HttpClient& http() override { return fake_http; }
  // The token set by the application if any, else `stop`'s.
  std::stop_token stop_token() const override { return given_stop ? *given_stop : stop.get_token(); }
  Status open_uri(const std::string& uri) override;
  void notify(const platform::Notification& notification) override;
  bool show_message_box(const platform::MessageBox& box) override;
  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> local_data_dir() const override;
  Result<std::filesystem::path> downloads_dir() const override;
  std::vector<std::string> preferred_languages() const override { return languages; }
  void spawn(std::function<void()> task) override;
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Queued with the other tasks, whatever the group.
  Status spawn_in(platform::TaskGroup group, std::function<void()> task) override;
  // Runs `fn` at once, as the loop would: windows and views may be used inside it.
  void run_on_loop(std::function<void()> fn) override;

 private:
  void note(std::string line);
  void on_loop_only(const char* operation) const;
  void run_as_task(const std::function<void()>& task);
  Status view_operation(const std::string& label, const std::optional<std::string>& failure,
                        const char* what);

  TempDir temp_;
  std::thread::id loop_thread_ = std::this_thread::get_id();
  platform::PermissionStore permissions_;
  mutable std::mutex mutex_;  // guards what tasks on other threads record: log, events, uris, tasks
  std::deque<std::function<void()>> next_turns_;  // the loop's, so its thread's alone
  int spawned_ = 0;
};

// An application around a FakeToolkit: records the registrations; build() fails on request;
// run() runs the setup step and returns its outcome as an exit status (0, or 1 when it failed).
class FakeApplication : public platform::Application {
 public:
  std::optional<std::string> fail_build;
  std::optional<platform::AppConfig> built_with;
  platform::HandOver hand_over;
  std::map<std::string, platform::SchemeHandler> schemes;
  platform::CommandHandler command_handler;
  platform::SetupStep setup_step;
  std::optional<Status> setup_result;
  std::vector<std::string> log;  // "on_hand_over", "register_scheme dezara", "build", "run", ...
  FakeToolkit fake;

  void on_hand_over(platform::HandOver handler) override;
  void register_scheme(const std::string& scheme, platform::SchemeHandler handler) override;
  void set_command_handler(platform::CommandHandler handler) override;
  void set_setup(platform::SetupStep setup) override;
  void set_stop_token(std::stop_token stop) override;
  Status build(const platform::AppConfig& config) override;
  int run() override;
  void end_tasks() override;
  platform::Toolkit& toolkit() override { return fake; }
};

// Collects the answers sent through a Reply.
class ReplyRecorder {
 public:
  platform::Reply reply();
  std::vector<platform::CommandResult> results() const;
  std::size_t count() const;
  // The one answer; fails the test when there is not exactly one.
  platform::CommandResult only() const;

 private:
  // Shared with the sinks, since a Reply may outlive the recorder inside a queued task.
  struct State {
    std::mutex mutex;
    std::vector<platform::CommandResult> results;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Asks `fake` for a view and turns its loop until the creation has come back: its outcome.
Status create_view_now(FakeToolkit& fake, const std::string& window_label,
                       const platform::ViewOptions& options);

platform::CommandCall json_call(std::string name, Json arguments = Json::object(), std::string view = "main");
platform::CommandCall body_call(std::string name, std::string body, platform::Headers headers = {},
                                std::string view = "main");

// Reads a file whole; nullopt when it does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace qen::test
