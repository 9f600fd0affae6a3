#include "platform_gtk/gtk_toolkit.hpp"

#include "base/report.hpp"
#include "platform_gtk/builtin_pages.hpp"
#include "platform_gtk/curl_http_client.hpp"
#include "platform_gtk/dialog_service.hpp"
#include "platform_gtk/languages.hpp"
#include "platform_gtk/link_opener.hpp"
#include "platform_gtk/page_bridge.hpp"
#include "platform_gtk/paths.hpp"
#include "platform_gtk/scheme_io.hpp"

namespace qen::platform::gtk {

GtkToolkit::GtkToolkit() : http_(create_http_client("")) {}

GtkToolkit::~GtkToolkit() {
  close_all();
  // By now nothing spawns any more: a runtime not let go by shut_down ends here.
  delete tasks_.exchange(nullptr);
}

void GtkToolkit::assert_on_loop(const char* where) const {
  // Before the loop runs, the thread that built the toolkit is the loop's thread to be.
  if (g_main_context_is_owner(g_main_context_default()) || std::this_thread::get_id() == built_on_) return;
  report_problem(std::string("GtkToolkit::") + where + " called off the event-loop thread");
#ifdef QEN_LOOP_CHECK_FATAL
  std::abort();
#endif
}

Status GtkToolkit::configure(GtkApplication* app, const AppConfig& config) {
  QEN_LOOP_ONLY();
  app_ = app;
  // Its answer is needed at the first view; meanwhile the window is made.
  sandbox_.start_check();
  delete tasks_.exchange(new TaskRuntime());
  config_ = config;
  if (!config.http_ca_file.empty()) http_ = create_http_client(config.http_ca_file);
  for (const auto& set : config.permission_sets) permissions_.add(set);
  auto api = builtin_resource("/js/qen-bridge.js");
  auto world = builtin_resource("/js/qen-bridge-world.js");
  auto clicks = builtin_resource("/js/qen-link-clicks.js");
  if (!api || !world || !clicks) return fail("the page-side API is missing from the built-in resources");
  link_clicks_source_ = std::move(*clicks);
  secrets_ = new_bridge_secrets();
  page_api_source_ = std::move(*api);
  builtin_world_source_ = bridge_source_with(*world, secrets_.builtin);
  page_world_source_ = bridge_source_with(std::move(*world), secrets_.page);
  languages_ = user_language_tags();
  add_notification_action();
  if (auto dir = data_dir()) {
    // Before the engine or any writer makes them with the umask's modes. A folder that cannot be
    // made is reported at start by the shell, which checks that the data folder takes files.
    (void)make_private_folder(*dir);
    if (auto cache = app_cache_dir()) (void)make_private_folder(*cache);
    window_states_ = std::make_unique<WindowStateStore>(*dir / config.window_state_file);
    if (!config.zoom_file.empty()) zoom_.keep_in(*dir / config.zoom_file);
  } else {
    return fail(dir.error_text());
  }
  return {};
}

void GtkToolkit::add_scheme(const std::string& scheme, SchemeHandler handler) {
  QEN_LOOP_ONLY();
  if (scheme == k_builtin_scheme) return;
  for (auto& [name, existing] : schemes_) {
    if (name == scheme) {
      existing = std::move(handler);
      return;
    }
  }
  schemes_.emplace_back(scheme, std::move(handler));
  if (default_context_) register_scheme_on(default_context_.get(), scheme);
  for (auto& [dir, context] : profile_contexts_) register_scheme_on(context.get(), scheme);
}

void GtkToolkit::close_all() {
  QEN_LOOP_ONLY();
  std::vector<GtkWidget*> windows;
  for (auto& [label, window] : windows_) windows.push_back(window->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

void GtkToolkit::shut_down() {
  QEN_LOOP_ONLY();
  if (window_states_) window_states_->save_now();
}

void GtkToolkit::end_tasks() {
  QEN_LOOP_ONLY();
  // Every wait of a task (a transfer, a message box, the listener) ends on the stop token, so the
  // runtime's destructor, which waits for the running tasks, returns promptly. Tasks spawned by a
  // running task meanwhile see no runtime and are dropped.
  delete tasks_.exchange(nullptr);
}

Status GtkToolkit::open_uri(const std::string& uri) { return open_with_default_handler(uri); }
bool GtkToolkit::show_message_box(const MessageBox& box) { return show_message_box_blocking(box, stop_); }
Result<std::filesystem::path> GtkToolkit::data_dir() const { return app_data_dir(); }
Result<std::filesystem::path> GtkToolkit::local_data_dir() const { return app_local_data_dir(); }
Result<std::filesystem::path> GtkToolkit::downloads_dir() const { return user_downloads_dir(); }

// A runtime once set is deleted only by end_tasks, after the loop, when no thread but the tasks'
// own spawns any more, and a task's spawn that meets the old pointer still finds it alive: the
// destructor refuses new tasks before it stops the workers.
void GtkToolkit::spawn(std::function<void()> task) {
  if (TaskRuntime* tasks = tasks_.load()) tasks->spawn(std::move(task));
}
void GtkToolkit::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (TaskRuntime* tasks = tasks_.load()) tasks->spawn_after(delay, std::move(task));
}
Status GtkToolkit::spawn_in(TaskGroup group, std::function<void()> task) {
  if (TaskRuntime* tasks = tasks_.load()) return tasks->spawn(group, std::move(task));
  return {};
}
void GtkToolkit::run_on_loop(std::function<void()> fn) { post_to_loop(std::move(fn)); }

}  // namespace qen::platform::gtk
