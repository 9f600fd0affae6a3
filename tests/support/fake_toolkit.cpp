/*
 * Stands in for the toolkit and the application, keeping windows, views and calls in memory for
 * tests to inspect. Operations bound to the event loop abort when called from elsewhere, and most
 * calls add a line to one shared log, so their order can be checked. Nothing advances by itself:
 * view creations finish in turn_loop, tasks run in run_tasks unless they are set to run at once,
 * and profile releases wait for release_profiles. A mutex guards the log and what calls from other
 * threads touch.
 */
#include "support/fake_toolkit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qen::test {

namespace {
// How deep the calling thread is in tasks run by a fake (a task may run another at once).
thread_local int task_depth = 0;
}  // namespace

FakeToolkit::FakeToolkit() = default;

// Being on the loop's thread is not enough: tasks run on whichever thread calls the fake, often
// that same one, so a nonzero depth also counts as off the loop. It aborts rather than returning
// an error, which the code under test could swallow.
void FakeToolkit::on_loop_only(const char* operation) const {
  if (task_depth == 0 && std::this_thread::get_id() == loop_thread_) return;
  std::fprintf(stderr, "%s called off the event-loop thread\n", operation);
  std::fflush(stderr);
  std::abort();
}

// A depth and not a flag: when a task runs another at once, the count goes 1, 2, 1, and the outer
// task still counts as off the loop.
void FakeToolkit::run_as_task(const std::function<void()>& task) {
  ++task_depth;
  task();
  --task_depth;
}

// Runs fn before returning, with the depth set to 0 so that loop-only operations accept calls made
// from within a task. The thread check still applies, so this does not help on another thread.
void FakeToolkit::run_on_loop(std::function<void()> fn) {
  const int depth = task_depth;
  task_depth = 0;
  fn();
  task_depth = depth;
}

// Functions that already hold mutex_ append to the log themselves, since calling this would take
// the lock a second time.
void FakeToolkit::note(std::string line) {
  std::lock_guard lock(mutex_);
  log.push_back(std::move(line));
}

Status FakeToolkit::create_window(const platform::WindowOptions& options) {
  on_loop_only("create_window");
  // Noted before any check, so the log also shows attempts that failed.
  note("create_window " + options.label);
  if (fail_create_window) return fail(*fail_create_window);
  if (windows.count(options.label) != 0) return fail("a window labelled " + options.label + " exists");
  Window window;
  window.options = options;
  // Lets a test tell whether permissions were in place before the window was made.
  window.permission_sets_at_creation = permissions_.sets().size();
  windows.emplace(options.label, std::move(window));
  return {};
}

bool FakeToolkit::has_window(const std::string& label) const {
  on_loop_only("has_window");
  return windows.count(label) != 0;
}

Status FakeToolkit::unminimize_window(const std::string& label) {
  on_loop_only("unminimize_window");
  note("unminimize_window " + label);
  if (fail_unminimize) return fail(*fail_unminimize);
  auto it = windows.find(label);
  if (it == windows.end()) return fail("no window " + label);
  it->second.minimized = false;
  return {};
}

Status FakeToolkit::focus_window(const std::string& label) {
  on_loop_only("focus_window");
  note("focus_window " + label);
  if (fail_focus) return fail(*fail_focus);
  auto it = windows.find(label);
  if (it == windows.end()) return fail("no window " + label);
  ++it->second.focus_count;
  return {};
}

Status FakeToolkit::set_window_title(const std::string& label, const std::string& title) {
  on_loop_only("set_window_title");
  note("set_window_title " + label + " " + title);
  auto it = windows.find(label);
  if (it == windows.end()) return fail("no window " + label);
  it->second.options.title = title;
  return {};
}

// The outcome is decided now but reported on a later turn of the loop, failures included, so the
// callback never runs inside this call. Until then the view is in views_being_made: has_view says
// no, yet a second creation with the same label is refused.
void FakeToolkit::create_view(const std::string& window_label, const platform::ViewOptions& options,
                              platform::ViewCreated created) {
  on_loop_only("create_view");
  note("create_view " + options.label);
  Status status;
  if (fail_create_view) {
    status = fail(*fail_create_view);
  } else if (windows.count(window_label) == 0) {
    status = fail("no window " + window_label);
  } else if (views.count(options.label) != 0 || views_being_made.count(options.label) != 0) {
    status = fail("a view labelled " + options.label + " exists");
  } else {
    views_being_made.emplace(options.label, View{window_label, options, options.url, true});
  }
  next_turns_.push_back([this, label = options.label, status, created = std::move(created)] {
    if (status) {
      // Taking the node out frees the label in either case. It then moves into views whole, or is
      // dropped when the window has gone.
      auto made = views_being_made.extract(label);
      // A window closed meanwhile takes its views with it.
      if (made && windows.count(made.mapped().window_label) != 0) {
        views.insert(std::move(made));
      } else {
        if (created) created(fail("no window for the view " + label));
        return;
      }
    }
    if (created) created(status);
  });
}

void FakeToolkit::turn_loop() {
  while (!next_turns_.empty()) {
    auto turn = std::move(next_turns_.front());
    // Removed before it runs, because a turn may queue further turns. Those run in this same call,
    // which ends only when the queue is empty.
    next_turns_.pop_front();
    turn();
  }
}

bool FakeToolkit::has_view(const std::string& label) const {
  on_loop_only("has_view");
  return views.count(label) != 0;
}

Status FakeToolkit::navigate(const std::string& view_label, const std::string& url) {
  on_loop_only("navigate");
  note("navigate " + view_label + " " + url);
  if (fail_navigate) return fail(*fail_navigate);
  auto it = views.find(view_label);
  if (it == views.end()) return fail("no view " + view_label);
  it->second.url = url;
  // A copy of the remote patterns as they are at this moment, so a test can see what was allowed
  // when the navigation began. Permissions added later do not change the entry.
  std::vector<std::string> patterns;
  for (const auto& set : permissions_.sets()) {
    patterns.insert(patterns.end(), set.remote_patterns.begin(), set.remote_patterns.end());
  }
  navigations.push_back({view_label, url, std::move(patterns)});
  return {};
}

Result<std::string> FakeToolkit::view_url(const std::string& view_label) const {
  on_loop_only("view_url");
  auto it = views.find(view_label);
  if (it == views.end()) return fail("no view " + view_label);
  return it->second.url;
}

// The common start of the operations on a view: thread check, log line, the failure a test asked
// for, then the lookup. Success means the label is in views, so the callers' views[label] finds
// the entry and does not create one.
Status FakeToolkit::view_operation(const std::string& label, const std::optional<std::string>& failure,
                                   const char* what) {
  on_loop_only(what);
  note(std::string(what) + " " + label);
  if (failure) return fail(*failure);
  if (views.count(label) == 0) return fail("no view " + label);
  return {};
}

Status FakeToolkit::set_view_bounds(const std::string& view_label, const platform::Bounds& bounds) {
  if (auto status = view_operation(view_label, fail_set_view_bounds, "set_view_bounds"); !status)
    return status;
  views[view_label].options.bounds = bounds;
  return {};
}

Status FakeToolkit::show_view(const std::string& view_label) {
  if (auto status = view_operation(view_label, fail_show_view, "show_view"); !status) return status;
  views[view_label].visible = true;
  return {};
}

Status FakeToolkit::hide_view(const std::string& view_label) {
  if (auto status = view_operation(view_label, fail_hide_view, "hide_view"); !status) return status;
  views[view_label].visible = false;
  return {};
}

Status FakeToolkit::close_view(const std::string& view_label) {
  if (auto status = view_operation(view_label, fail_close_view, "close_view"); !status) return status;
  views.erase(view_label);
  return {};
}

// Only stores the callback; the profile counts as released when the test calls release_profiles.
void FakeToolkit::release_profile(const std::filesystem::path& profile_dir, std::function<void()> released) {
  on_loop_only("release_profile");
  note("release_profile " + profile_dir.string());
  profile_releases.emplace_back(profile_dir, std::move(released));
}

void FakeToolkit::release_profiles() {
  // Moved out first, since a callback may ask for another release. That one lands in the emptied
  // list and waits for the next call, instead of changing the list being walked.
  auto releases = std::move(profile_releases);
  profile_releases.clear();
  for (auto& [dir, released] : releases) released();
}

// Has no thread check, so tasks may emit too. The log line and the event are added under one lock,
// which keeps the two lists in the same order.
void FakeToolkit::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  log.push_back("emit " + event);
  events.push_back({event, payload});
}

void FakeToolkit::notify(const platform::Notification& notification) {
  on_loop_only("notify");
  note("notify " + notification.id);
  notifications.push_back(notification);
}

Status FakeToolkit::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  log.push_back("open_uri " + uri);
  // A refused address appears in the log but not in opened_uris.
  if (fail_open_uri) return fail(*fail_open_uri);
  opened_uris.push_back(uri);
  return {};
}

bool FakeToolkit::show_message_box(const platform::MessageBox& box) {
  std::lock_guard lock(mutex_);
  log.push_back("show_message_box " + box.title);
  message_boxes.push_back(box);
  return message_box_answer;
}

Result<std::filesystem::path> FakeToolkit::data_dir() const {
  if (fail_data_dir) return fail(*fail_data_dir);
  return roaming_dir();
}

Result<std::filesystem::path> FakeToolkit::local_data_dir() const {
  if (fail_local_data_dir) return fail(*fail_local_data_dir);
  return local_dir();
}

Result<std::filesystem::path> FakeToolkit::downloads_dir() const {
  if (fail_downloads_dir) return fail(*fail_downloads_dir);
  return download_dir();
}

void FakeToolkit::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    log.push_back("spawn");
    ++spawned_;
    if (!run_tasks_at_once) {
      tasks.push_back(std::move(task));
      return;
    }
  }
  // Outside the lock, because the task may itself spawn, emit or do something else that takes
  // mutex_.
  run_as_task(task);
}

// The group is ignored, and starting a task never fails here.
Status FakeToolkit::spawn_in(platform::TaskGroup, std::function<void()> task) {
  spawn(std::move(task));
  return {};
}

// Delayed tasks are kept with their delay and no time passes for them. run_tasks does not run them
// and spawn_count does not include them.
void FakeToolkit::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  log.push_back("spawn_after " + std::to_string(delay.count()));
  delayed_tasks.push_back({delay, std::move(task)});
}

// Turns the loop before each task and once more before finding the list empty, so callbacks due on
// the loop come before the next task. Tasks spawned on the way are run and counted as well: with
// two queued and the first spawning a third, the result is 3.
int FakeToolkit::run_tasks() {
  int ran = 0;
  for (;;) {
    turn_loop();
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks.empty()) return ran;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    run_as_task(task);
    ++ran;
  }
}

int FakeToolkit::spawn_count() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

void FakeApplication::on_hand_over(platform::HandOver handler) {
  log.push_back("on_hand_over");
  hand_over = std::move(handler);
}

void FakeApplication::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
  log.push_back("register_scheme " + scheme);
  schemes[scheme] = std::move(handler);
}

void FakeApplication::set_command_handler(platform::CommandHandler handler) {
  log.push_back("set_command_handler");
  command_handler = std::move(handler);
}

void FakeApplication::set_setup(platform::SetupStep setup) {
  log.push_back("set_setup");
  setup_step = std::move(setup);
}

// Kept in the fake toolkit rather than here, next to the stop_token() that end_tasks asks.
void FakeApplication::set_stop_token(std::stop_token stop) {
  log.push_back("set_stop_token");
  fake.given_stop = std::move(stop);
}

void FakeApplication::end_tasks() {
  // The wording records whether the stop had been requested by then, so a test can check the order
  // of the two.
  log.push_back(fake.stop_token().stop_requested() ? "end_tasks after the stop" : "end_tasks");
}

Status FakeApplication::build(const platform::AppConfig& config) {
  log.push_back("build");
  // A failed build leaves built_with and the permissions untouched.
  if (fail_build) return fail(*fail_build);
  built_with = config;
  for (const auto& set : config.permission_sets) fake.permissions().add(set);
  return {};
}

// Returns 0 only when the setup step reported success; a missing step, a failed one or one that
// never reported gives 1. Only loop turns are run here, not queued tasks, so a setup that waits
// for a queued task counts as not having reported.
int FakeApplication::run() {
  log.push_back("run");
  if (!setup_step) return 1;
  setup_step(fake, [this](Status status) { setup_result = std::move(status); });
  // The loop runs until the setup has finished, as the real one would go on running.
  fake.turn_loop();
  if (!setup_result) return 1;
  return setup_result->ok() ? 0 : 1;
}

// Gives tests the outcome directly by turning the loop, which also runs any turns queued earlier.
// The queue is drained before this returns, so the callback's reference to the local outcome is
// not used afterwards.
Status create_view_now(FakeToolkit& fake, const std::string& window_label,
                       const platform::ViewOptions& options) {
  std::optional<Status> outcome;
  fake.create_view(window_label, options, [&outcome](Status created) { outcome = std::move(created); });
  fake.turn_loop();
  return outcome ? std::move(*outcome) : Status(fail("the creation never came back"));
}

platform::Reply ReplyRecorder::reply() {
  // Captures the state and not the recorder, so the reply does not depend on where the recorder
  // object is.
  return platform::Reply([state = state_](platform::CommandResult result) {
    std::lock_guard lock(state->mutex);
    state->results.push_back(std::move(result));
  });
}

std::vector<platform::CommandResult> ReplyRecorder::results() const {
  std::lock_guard lock(state_->mutex);
  return state_->results;
}

std::size_t ReplyRecorder::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->results.size();
}

// The expectation does not stop the test, so a value is returned in any case: an error when there
// was no reply, the first one when there were several.
platform::CommandResult ReplyRecorder::only() const {
  std::lock_guard lock(state_->mutex);
  EXPECT_EQ(state_->results.size(), 1u) << "expected exactly one reply";
  if (state_->results.empty()) return Error{"<no reply>"};
  return state_->results.front();
}

platform::CommandCall json_call(std::string name, Json arguments, std::string view) {
  platform::CommandCall call;
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  call.view_label = std::move(view);
  call.window_label = "main";
  return call;
}

// Leaves the arguments at their default; the payload travels as the raw body with its headers.
platform::CommandCall body_call(std::string name, std::string body, platform::Headers headers,
                                std::string view) {
  platform::CommandCall call;
  call.name = std::move(name);
  call.body = std::move(body);
  call.headers = std::move(headers);
  call.view_label = std::move(view);
  call.window_label = "main";
  return call;
}

// A file that cannot be opened gives nothing, while an empty file gives an empty string. Binary
// mode keeps line endings as they are on disk.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Creates the missing parent directories and replaces earlier content, so a test can write to a
// fresh tree in one call.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace qen::test
