#include "platform_gtk/window_state_store.hpp"

#include <utility>

#include "platform_gtk/window_system.hpp"

namespace qen::platform::gtk {
namespace {

// Long enough that a drag or a maximise animation ends in one save, short enough that a crash
// loses little.
constexpr guint k_settle_ms = 500;

bool lies_on_a_monitor(GdkDisplay* display, const WindowState& state) {
  const GdkRectangle saved{state.x, state.y, state.width, state.height};
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    if (gdk_rectangle_intersect(&saved, &geometry, nullptr)) return true;
  }
  return false;
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file)
    : file_(std::move(file)), states_(load_window_states(file_)) {}

WindowStateStore::~WindowStateStore() {
  if (settle_source_ != 0) g_source_remove(settle_source_);
  for (auto& [label, tracked] : tracked_) {
    for (gulong handler : tracked->handlers) g_signal_handler_disconnect(tracked->window, handler);
  }
}

void WindowStateStore::restore(const std::string& label, GtkWindow* window) {
  auto it = states_.find(label);
  if (it == states_.end() || window == nullptr) return;
  const WindowState& state = it->second;
  // The default size is the window's normal size: a window restored maximised returns to it
  // when the user unmaximises.
  gtk_window_set_default_size(window, state.width, state.height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A monitor that has gone since the last run must not leave the window out of reach: then the
  // system places it.
  if (state.has_position && can_place_windows(display) && lies_on_a_monitor(display, state))
    gtk_window_move(window, state.x, state.y);
  gtk_window_set_decorated(window, state.decorated);
  // Both may be asked for before the window is shown; it then appears that way.
  if (state.maximized) gtk_window_maximize(window);
  if (state.fullscreen) gtk_window_fullscreen(window);
}

void WindowStateStore::track(const std::string& label, GtkWindow* window) {
  if (window == nullptr) return;
  forget(label);
  auto tracked = std::make_unique<Tracked>();
  tracked->store = this;
  tracked->label = label;
  tracked->window = window;
  Tracked* data = tracked.get();
  auto connect = [&](const char* signal, GCallback callback) {
    data->handlers.push_back(g_signal_connect(window, signal, callback, data));
  };
  connect("configure-event", G_CALLBACK(on_event));
  connect("window-state-event", G_CALLBACK(on_event));
  connect("show", G_CALLBACK(on_change));
  connect("hide", G_CALLBACK(on_change));
  connect("notify::decorated", G_CALLBACK(on_notify));
  connect("delete-event", G_CALLBACK(on_delete));
  connect("destroy", G_CALLBACK(on_destroy));
  tracked_[label] = std::move(tracked);
  sample(*data);
}

void WindowStateStore::save_now() { (void)save(); }

Status WindowStateStore::save() {
  if (settle_source_ != 0) {
    g_source_remove(settle_source_);
    settle_source_ = 0;
  }
  for (const auto& [label, tracked] : tracked_) sample(*tracked);
  return save_window_states(file_, states_);
}

void WindowStateStore::sample(const Tracked& tracked) {
  GtkWindow* window = tracked.window;
  GtkWidget* widget = GTK_WIDGET(window);
  // Once destruction has begun the widget is hidden and unrealised: what it would report now is
  // not what the user left.
  if (gtk_widget_in_destruction(widget)) return;
  WindowSnapshot snapshot;
  snapshot.visible = gtk_widget_get_visible(widget);
  snapshot.decorated = gtk_window_get_decorated(window);
  // GTK 3's window size and position are in logical pixels already. Unmapped, the size is the
  // one the window will be shown at.
  gtk_window_get_size(window, &snapshot.width, &snapshot.height);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (gtk_widget_get_mapped(widget) && surface != nullptr) {
    snapshot.on_screen = true;
    const GdkWindowState flags = gdk_window_get_state(surface);
    snapshot.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    snapshot.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    snapshot.tiled = (flags & GDK_WINDOW_STATE_TILED) != 0;
    snapshot.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (can_place_windows(gtk_widget_get_display(widget))) {
      gtk_window_get_position(window, &snapshot.x, &snapshot.y);
      snapshot.has_position = true;
    }
  }
  take_snapshot(states_[tracked.label], snapshot);
}

void WindowStateStore::schedule_save() {
  if (settle_source_ != 0) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add(k_settle_ms, on_settled, this);
}

void WindowStateStore::forget(const std::string& label) {
  auto it = tracked_.find(label);
  if (it == tracked_.end()) return;
  for (gulong handler : it->second->handlers) g_signal_handler_disconnect(it->second->window, handler);
  tracked_.erase(it);
}

gboolean WindowStateStore::on_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Tracked*>(data)->store->schedule_save();
  return FALSE;
}

void WindowStateStore::on_change(GtkWidget*, gpointer data) {
  static_cast<Tracked*>(data)->store->schedule_save();
}

void WindowStateStore::on_notify(GObject*, GParamSpec*, gpointer data) {
  static_cast<Tracked*>(data)->store->schedule_save();
}

gboolean WindowStateStore::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Tracked*>(data)->store->save_now();
  return FALSE;
}

void WindowStateStore::on_destroy(GtkWidget*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  tracked->store->forget(tracked->label);
}

gboolean WindowStateStore::on_settled(gpointer data) {
  auto* store = static_cast<WindowStateStore*>(data);
  store->settle_source_ = 0;
  store->save_now();
  return G_SOURCE_REMOVE;
}

}  // namespace qen::platform::gtk
