#include "platform/gtk/gtk_toolkit.hpp"

#include "platform/gtk/builtin_pages.hpp"
#include "platform/gtk/curl_http_client.hpp"
#include "platform/gtk/dialog_service.hpp"
#include "platform/gtk/languages.hpp"
#include "platform/gtk/link_opener.hpp"
#include "platform/gtk/page_bridge.hpp"
#include "platform/gtk/paths.hpp"
#include "platform/gtk/scheme_io.hpp"
#include "platform/zoom.hpp"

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
#ifdef QEN_LOOP_CHECK_FATAL
  g_error("GtkToolkit::%s called off the event-loop thread", where);
#else
  g_critical("GtkToolkit::%s called off the event-loop thread", where);
#endif
}

Status GtkToolkit::configure(GtkApplication* app, const AppConfig& config) {
  QEN_LOOP_ONLY();
  app_ = app;
  delete tasks_.exchange(new TaskRuntime());
  config_ = config;
  if (!config.http_ca_file.empty()) http_ = create_http_client(config.http_ca_file);
  for (const auto& set : config.permission_sets) permissions_.add(set);
  auto bridge = builtin_resource("/js/qen-bridge.js");
  if (!bridge) return fail("the page-side API is missing from the built-in resources");
  BridgeTokens tokens = new_bridge_tokens();
  builtin_token_ = tokens.builtin;
  page_token_ = tokens.page;
  builtin_bridge_source_ = bridge_source_with(*bridge, builtin_token_);
  page_bridge_source_ = bridge_source_with(std::move(*bridge), page_token_);
  languages_ = user_language_tags();
  add_notification_action();
  if (auto dir = data_dir()) {
    window_states_ = std::make_unique<WindowStateStore>(*dir / config.window_state_file);
    if (!config.zoom_file.empty()) {
      zoom_file_ = *dir / config.zoom_file;
      zoom_ = load_zoom(*zoom_file_);
    }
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
  // Tasks end with the process wherever they are: the runtime's destructor would wait for the
  // running ones (a download, a message box) and hold up the exit, so it is let go instead.
  (void)tasks_.exchange(nullptr);
}

Status GtkToolkit::open_uri(const std::string& uri) { return open_with_default_handler(uri); }
bool GtkToolkit::show_message_box(const MessageBox& box) { return show_message_box_blocking(box); }
Result<std::filesystem::path> GtkToolkit::data_dir() const { return app_data_dir(); }
Result<std::filesystem::path> GtkToolkit::local_data_dir() const { return app_local_data_dir(); }
Result<std::filesystem::path> GtkToolkit::downloads_dir() const { return user_downloads_dir(); }

// A runtime once set is never deleted while the program runs (shut_down lets it go), so a task
// spawned from any thread never meets a runtime being destroyed.
void GtkToolkit::spawn(std::function<void()> task) {
  if (TaskRuntime* tasks = tasks_.load()) tasks->spawn(std::move(task));
}
void GtkToolkit::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (TaskRuntime* tasks = tasks_.load()) tasks->spawn_after(delay, std::move(task));
}
void GtkToolkit::run_on_loop(std::function<void()> fn) { post_to_loop(std::move(fn)); }

}  // namespace qen::platform::gtk
