#pragma once
// The window-geometry store: remembers each window's geometry by label across runs.

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/window_state.hpp"

namespace qen::platform::gtk {

// Event-loop thread only. The store must outlive the tracking or be destroyed first (it then
// lets go of its windows).
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file);
  ~WindowStateStore();
  WindowStateStore(const WindowStateStore&) = delete;
  WindowStateStore& operator=(const WindowStateStore&) = delete;

  // Before the window is first shown, and after its own default size is set: applies the saved
  // state for `label` (size; position only where the windowing system allows it (X11) and only if
  // it lies on some monitor; maximised, full screen, decorations). No saved state: leaves the
  // defaults. A window saved hidden is not kept hidden: a hidden main window would leave the user
  // no way to reach the program, so showing stays the caller's decision.
  void restore(const std::string& label, GtkWindow* window);
  // Follows the window: saves (debounced, when the geometry has settled after a change) and
  // keeps the last normal (unmaximised, not full screen) size and position. A close request
  // (delete-event) saves at once, while the window still shows what the user left.
  void track(const std::string& label, GtkWindow* window);
  void save_now();  // at app end (and from the debounce timer); errors are dropped
  Status save();    // save_now with its outcome

 private:
  struct Tracked {
    WindowStateStore* store = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    std::vector<gulong> handlers;
  };

  void sample(const Tracked& tracked);
  void schedule_save();
  void forget(const std::string& label);

  static gboolean on_event(GtkWidget*, GdkEvent*, gpointer data);
  static void on_change(GtkWidget*, gpointer data);
  static void on_notify(GObject*, GParamSpec*, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_settled(gpointer data);

  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
  std::map<std::string, std::unique_ptr<Tracked>> tracked_;
  guint settle_source_ = 0;
};

}  // namespace qen::platform::gtk
