#pragma once
// The toolkit on Win32: windows, the event loop, tasks, the user's folders and languages,
// message boxes, the link opener and the HTTP client. The views' engine (WebView2) is the one
// part still missing: a view shows a notice in its place, and the view operations keep what a
// page would need (its address, its place) so that the engine only has to fill them in.

#include "platform_win32/windows_api.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/task_runtime.hpp"
#include "platform/toolkit.hpp"
#include "platform_win32/window_state_store.hpp"

namespace qen::platform::win32 {

class Win32Toolkit final : public Toolkit {
 public:
  Win32Toolkit();
  ~Win32Toolkit() override;
  Win32Toolkit(const Win32Toolkit&) = delete;
  Win32Toolkit& operator=(const Win32Toolkit&) = delete;

  // On the thread that will run the loop, before any other call.
  Status configure(const AppConfig& config);
  void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }
  void add_scheme(const std::string& scheme, SchemeHandler handler) { schemes_[scheme] = std::move(handler); }
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  // Every window is closed and its geometry saved; after run's loop, on its thread.
  void close_all();
  void end_tasks() { runtime_.reset(); }
  // The window a box of this thread is owned by: the main window once it exists.
  HWND owner_window() const;

  Status create_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) const override;
  Status unminimize_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  Status set_window_title(const std::string& label, const std::string& title) override;

  void create_view(const std::string& window_label, const ViewOptions& options, ViewCreated created) override;
  bool has_view(const std::string& label) const override;
  Status navigate(const std::string& view_label, const std::string& url) override;
  Result<std::string> view_url(const std::string& view_label) const override;
  Status set_view_bounds(const std::string& view_label, const Bounds& bounds) override;
  Status show_view(const std::string& view_label) override;
  Status hide_view(const std::string& view_label) override;
  Status close_view(const std::string& view_label) override;
  void release_profile(const std::filesystem::path& profile_dir, std::function<void()> released) override;

  std::string builtin_origin() const override { return "qen://localhost"; }
  void emit(const std::string& event, const Json& payload) override;
  PermissionStore& permissions() override { return permissions_; }
  Status open_uri(const std::string& uri) override;
  bool show_message_box(const MessageBox& box) override;
  void notify(const Notification& notification) override;

  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> local_data_dir() const override;
  Result<std::filesystem::path> downloads_dir() const override;
  std::vector<std::string> preferred_languages() const override { return languages_; }
  HttpClient& http() override { return *http_; }
  std::stop_token stop_token() const override { return stop_; }

  void spawn(std::function<void()> task) override;
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  Status spawn_in(TaskGroup group, std::function<void()> task) override;
  void run_on_loop(std::function<void()> fn) override;

 private:
  struct Window {
    Win32Toolkit* toolkit = nullptr;
    std::string label;
    HWND hwnd = nullptr;
    Size min_inner_size;
  };
  struct View {
    std::string window_label;
    HWND hwnd = nullptr;  // the notice that stands where the page will be
    std::string url;
    std::optional<Bounds> bounds;
    bool made = false;  // its creation has come back to the caller, who may now use it
  };

  Status make_view(const std::string& window_label, const ViewOptions& options);
  // The view by label once its creation has come back; nullptr before and for none.
  View* made_view(const std::string& label);
  const View* made_view(const std::string& label) const;
  void check_loop_thread(const char* what) const;
  void run_posted();
  void lay_out(const std::string& window_label);
  void window_closing(Window& window);
  void window_destroyed(HWND hwnd);
  Window* find_window(const std::string& label);
  const Window* find_window(const std::string& label) const;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  DWORD loop_thread_ = 0;
  HWND loop_window_ = nullptr;  // message-only: what other threads post to
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  bool loop_gone_ = false;

  std::optional<TaskRuntime> runtime_;
  PermissionStore permissions_;
  std::unique_ptr<HttpClient> http_;
  std::vector<std::string> languages_;
  std::optional<WindowStateStore> geometry_;
  std::stop_token stop_;
  std::map<std::string, SchemeHandler> schemes_;
  CommandHandler command_handler_;
  std::map<std::string, Window> windows_;
  std::map<std::string, View> views_;
  HFONT font_ = nullptr;
};

}  // namespace qen::platform::win32
