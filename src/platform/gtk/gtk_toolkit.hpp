#pragma once
// The window toolkit on GTK 3 and WebKitGTK 4.1: windows and views by label, the private schemes,
// the built-in pages and the page bridge.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/gobject.hpp"
#include "platform/gtk/window_state_store.hpp"
#include "platform/task_runtime.hpp"
#include "platform/toolkit.hpp"

namespace qen::platform::gtk {

// The scheme of the built-in origin, which also carries the page bridge's endpoint.
inline constexpr const char* k_builtin_scheme = "qen";
inline constexpr const char* k_builtin_origin = "qen://localhost";
// Command calls are POSTed to this path prefix of the built-in origin, followed by the command's
// name. Keeping the endpoint on the built-in origin lets the built-in pages reach it under their
// policy's 'self', whose text is fixed.
inline constexpr const char* k_ipc_prefix = "/_qen/ipc/";

class GtkToolkit final : public Toolkit {
 public:
  GtkToolkit();
  ~GtkToolkit() override;
  GtkToolkit(const GtkToolkit&) = delete;
  GtkToolkit& operator=(const GtkToolkit&) = delete;

  // Wiring done by the application while it is built.
  void add_scheme(const std::string& scheme, SchemeHandler handler);
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  Status configure(GtkApplication* app, const AppConfig& config);
  // Destroys every window and its views (a failed start leaves none open).
  void close_all();
  // At the end of the run: saves the geometry.
  void shut_down();

  Status create_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) const override;
  Result<Size> window_inner_size(const std::string& label) const override;
  Status unminimize_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;

  Status create_view(const std::string& window_label, const ViewOptions& options) override;
  bool has_view(const std::string& label) const override;
  Status navigate(const std::string& view_label, const std::string& url) override;
  Result<std::string> view_url(const std::string& view_label) const override;
  Status set_view_bounds(const std::string& view_label, const Bounds& bounds) override;
  Status show_view(const std::string& view_label) override;
  Status hide_view(const std::string& view_label) override;
  Status close_view(const std::string& view_label) override;

  std::string builtin_origin() const override { return k_builtin_origin; }
  void emit(const std::string& event, const Json& payload) override;
  PermissionStore& permissions() override { return permissions_; }

  Status open_uri(const std::string& uri) override;
  bool show_message_box(const MessageBox& box) override;

  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> local_data_dir() const override;
  Result<std::filesystem::path> downloads_dir() const override;
  std::vector<std::string> preferred_languages() const override { return languages_; }

  void spawn(std::function<void()> task) override;
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void run_on_loop(std::function<void()> fn) override;

 private:
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;   // owned by GTK (a toplevel of the application)
    GtkWidget* overlay = nullptr;  // its only child
  };
  struct View {
    GtkToolkit* toolkit = nullptr;
    std::string label;
    std::string window_label;
    GtkWidget* widget = nullptr;  // the WebKitWebView, owned by its overlay
    std::optional<Bounds> bounds;
    NavigationPolicy navigation_policy;
    NewWindowHandler new_window;
    DownloadHandler download;
    // The events that each page named by the page-side API listens for, each with the ids of its
    // listeners. Kept per page rather than cleared when a load commits: the engine may deliver a
    // new page's first listen call before it reports the commit, or an old page's last one after.
    // Only the latest few pages are kept, newest last.
    struct PageListeners {
      std::string page;
      std::map<std::string, std::set<double>> events;
    };
    std::vector<PageListeners> pages;
  };
  struct SchemeEntry {
    GtkToolkit* toolkit;
    std::string scheme;
  };

  WebKitWebContext* context_for(const std::optional<std::filesystem::path>& profile_dir);
  void prepare_context(WebKitWebContext* context);
  void register_scheme_on(WebKitWebContext* context, const std::string& scheme);
  View* find_view(WebKitWebView* web_view);
  void forget_window(GtkWidget* window);
  void detach_view(View& view);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  void handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
  void serve_builtin(WebKitURISchemeRequest* request);
  void handle_call(WebKitURISchemeRequest* request, const std::string& command);

  static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data);
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer data);
  static void on_window_destroy(GtkWidget* window, gpointer data);

  GtkApplication* app_ = nullptr;
  AppConfig config_;
  PermissionStore permissions_;
  CommandHandler command_handler_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::vector<std::unique_ptr<SchemeEntry>> scheme_entries_;
  std::vector<std::string> languages_;
  std::string bridge_source_;

  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<View>> views_;
  GPtr<WebKitWebContext> default_context_;
  std::map<std::filesystem::path, GPtr<WebKitWebContext>> profile_contexts_;

  std::unique_ptr<TaskRuntime> tasks_;
  std::unique_ptr<WindowStateStore> window_states_;
};

}  // namespace qen::platform::gtk
