#pragma once
// The window toolkit on GTK 3 and WebKitGTK 4.1: windows and views by label, the private schemes,
// the built-in pages and the page bridge. Its members are defined in a file of their concern; a
// view's loads and its reader's keys are small classes of their own that the view holds.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_page.hpp"
#include "platform/task_runtime.hpp"
#include "platform/toolkit.hpp"
#include "platform_gtk/builtin_origin.hpp"
#include "platform_gtk/find_bar.hpp"
#include "platform_gtk/gobject.hpp"
#include "platform_gtk/load_watcher.hpp"
#include "platform_gtk/page_bridge.hpp"
#include "platform_gtk/page_events.hpp"
#include "platform_gtk/reader_keys.hpp"
#include "platform_gtk/scheme_io.hpp"
#include "platform_gtk/web_sandbox.hpp"
#include "platform_gtk/window_state_store.hpp"

namespace qen::platform::gtk {

// Checks that a loop-only member runs on the event-loop thread: fatal in debug and test builds
// (QEN_LOOP_CHECK_FATAL), a critical warning otherwise.
#define QEN_LOOP_ONLY() assert_on_loop(__func__)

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
  void set_stop_token(std::stop_token stop) { stop_ = std::move(stop); }
  // Once the stop token is stopped: joins the task runtime's threads.
  void end_tasks();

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

  std::string builtin_origin() const override { return k_builtin_origin; }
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
    GtkToolkit* toolkit = nullptr;
    std::string label;
    GtkWidget* window = nullptr;    // owned by GTK (a toplevel of the application)
    GtkWidget* overlay = nullptr;   // its only child
    std::unique_ptr<FindBar> find;  // made with the window's reader tools
    bool full_screen = false;       // as the windowing system last reported it
  };
  struct View {
    GtkToolkit* toolkit = nullptr;
    std::string label;
    std::string window_label;
    bool made = false;            // its creation has come back to the caller, who may now use it
    GtkWidget* widget = nullptr;  // the WebKitWebView, owned by its overlay
    std::optional<Bounds> bounds;
    NavigationPolicy navigation_policy;
    TopPagePolicy top_pages;
    NewWindowHandler new_window;
    DownloadHandler download;
    DownloadFinished download_finished;
    DownloadFailed download_failed;
    LinkClickPolicy link_clicks;
    LinkMenuPolicy link_menu;
    PageListeners listeners;
    ShownPage shown;  // the page its calls are judged against
    std::unique_ptr<LoadWatcher> loads;
    std::unique_ptr<ReaderKeys> keys;  // after the loads, which its reload asks
    bool page_full_screen = false;     // an element of its page is shown full screen
    std::function<std::string()> notification_origin;
    std::string bounds_in;  // the view whose page's CSS pixels `bounds` are in; empty: logical
    // Logical pixels per CSS pixel of this view's page, as last measured; 0 until then. Kept
    // measured while another view's bounds are in this one's pixels.
    double css_scale = 0;
    bool css_scale_watched = false;
    // What the engine was last given for this view's page process, and the origin whose first
    // page was last loaded again for it (load_again_for_notifications).
    std::string notified_origin;
    std::string loaded_again_for;
  };
  // What the engine hands each private scheme's trampoline, with the scheme's own options.
  struct SchemeEntry {
    GtkToolkit* toolkit;
    std::string scheme;
  };

  Status make_view(const std::string& window_label, const ViewOptions& options);
  WebKitWebContext* context_for(const std::optional<std::filesystem::path>& profile_dir);
  void prepare_context(WebKitWebContext* context, const std::filesystem::path& data_dir);
  static void spell_after_first_load(WebKitWebView* web_view);
  static void on_load_for_spelling(WebKitWebView* web_view, WebKitLoadEvent event, gpointer);
  void register_scheme_on(WebKitWebContext* context, const std::string& scheme);
  View* find_view(WebKitWebView* web_view);
  // The view or window by its label, or the error a caller of the toolkit gets for a label that
  // names none.
  Result<View*> view_or_fail(const std::string& label) const;
  Result<Window*> window_or_fail(const std::string& label) const;
  void forget_window(GtkWidget* window);
  void detach_view(View& view);
  void assert_on_loop(const char* where) const;
  void add_bridge_scripts(WebKitUserContentManager* content);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  void handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
  void serve_builtin(WebKitURISchemeRequest* request);
  void handle_call(WebKitURISchemeRequest* request, const std::string& command);
  void run_call(View& view, CommandCall call, const std::shared_ptr<PendingAnswer>& answer);

  static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean decide_top_page(View& view, WebKitPolicyDecision* decision);
  // A user's link click: decided once the top document has said whether the click was its own.
  bool check_link_click(View& view, WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                        const std::string& address);
  static void on_link_click_checked(GObject* source, GAsyncResult* result, gpointer data);
  gboolean load_again_for_notifications(View& view, WebKitResponsePolicyDecision* decision);
  static GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data);
  static gboolean on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data);
  // A view's downloads (downloads.cpp).
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer data);
  static gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data);
  // Notifications (notifications.cpp): their buttons are one application action whose parameter
  // names an address this run has offered, so nothing else on the session bus can make it open
  // another one.
  void add_notification_action();
  static void on_notification_action(GSimpleAction* action, GVariant* parameter, gpointer data);
  // The scale of a page whose CSS pixels other views are placed in (view_scale.cpp).
  void watch_css_scale(View& view);
  void measure_css_scale(View& view);
  double css_scale_of(const std::string& view_label) const;
  // Signal handlers; swapped, so the view comes first and the rest is not read.
  static void on_css_scale_changed(gpointer view);
  static void on_css_scale_load(WebKitWebView* web_view, WebKitLoadEvent event, gpointer view);
  static void on_css_scale_measured(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                    gpointer data);
  static void on_window_destroy(GtkWidget* window, gpointer data);

  // The error page's request for the failure it shows.
  void serve_failure(WebKitURISchemeRequest* request);

  // The reader's tools of every window and view (reader_tools.cpp, full_screen.cpp, printing.cpp,
  // page_notifications.cpp; the find bar is an object of its own), and their keys, which work
  // wherever the keyboard is in the window (tool_keys.cpp).
  void add_reader_tools(Window& window);
  void watch_reader_tools(View& view);
  void forget_reader_tools(View& view);
  View* view_for_keys(Window& window);
  void toggle_full_screen(View& view);
  bool leave_full_screen(View& view);
  void print(View& view);
  // Printing to a file offers a name and a folder of the reader's own.
  static void offer_print_file(WebKitWebView* web_view, WebKitPrintOperation* operation);
  void run_in_bridge_world(View& view, const char* script);
  static gboolean on_window_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
  static gboolean on_enter_full_screen(WebKitWebView* web_view, gpointer data);
  static gboolean on_leave_full_screen(WebKitWebView* web_view, gpointer data);
  static void on_initialize_notifications(WebKitWebContext* context, gpointer data);
  static gboolean on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request,
                                        gpointer data);
  static void on_notification_asker(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean on_show_notification(WebKitWebView* web_view, WebKitNotification* notification,
                                       gpointer data);

  GtkApplication* app_ = nullptr;
  AppConfig config_;
  // The reader's zoom, shared by every view with the reader's keys; before the views, which
  // leave it as they go.
  ReaderZoom zoom_;
  std::map<std::uint64_t, std::string> offered_uris_;  // by token; the latest few only
  std::uint64_t offered_count_ = 0;
  PermissionStore permissions_;
  CommandHandler command_handler_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::vector<std::unique_ptr<SchemeEntry>> scheme_entries_;
  std::vector<std::string> languages_;
  // Made again by configure() when the configuration names a CA file, before any task can run.
  std::unique_ptr<HttpClient> http_;
  // The page-side API, and the bridge's trusted half as the built-in pages get it and as every
  // other document gets it, each copy with its own secret of this run written in.
  std::string page_api_source_;
  std::string builtin_world_source_;
  std::string page_world_source_;
  // The top document's record of the user's link clicks, in the bridge's world.
  std::string link_clicks_source_;
  BridgeSecrets secrets_;
  const std::thread::id built_on_ = std::this_thread::get_id();

  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<View>> views_;
  GPtr<WebKitWebContext> default_context_;
  std::map<std::filesystem::path, GPtr<WebKitWebContext>> profile_contexts_;
  WebSandbox sandbox_;  // every context's

  std::stop_token stop_;
  // Set on the loop, read by spawn and spawn_after from any thread; owned (see spawn).
  std::atomic<TaskRuntime*> tasks_{nullptr};
  std::unique_ptr<WindowStateStore> window_states_;
};

}  // namespace qen::platform::gtk
