// Windows by label.

#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {

// Both refusals come before any widget is made, so a failed call leaves nothing to undo. The steps
// after them are ordered: the size and hints are set before the saved state is applied, the window
// is shown after that, and tracking starts last.
Status GtkToolkit::create_window(const WindowOptions& options) {
  QEN_LOOP_ONLY();
  if (!app_) return fail("the application is not built");
  if (windows_.count(options.label)) return fail("a window labelled " + options.label + " exists");
  auto window = std::make_unique<Window>();
  window->label = options.label;
  window->window = gtk_application_window_new(app_);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, options.title.c_str());
  // Both sides must be positive: 800 by 0 sets no default size at all.
  if (options.inner_size.width > 0 && options.inner_size.height > 0) {
    gtk_window_set_default_size(gtk_window, options.inner_size.width, options.inner_size.height);
  }
  // Here one positive side is enough: 400 by 0 asks for a minimum width of 400 and passes 0 for
  // the height.
  if (options.min_inner_size.width > 0 || options.min_inner_size.height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_inner_size.width;
    geometry.min_height = options.min_inner_size.height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  window->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window->window), window->overlay);
  g_signal_connect(window->overlay, "get-child-position", G_CALLBACK(on_child_position), this);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroy), this);
  add_reader_tools(*window);
  if (window_states_) window_states_->restore(options.label, gtk_window);
  gtk_widget_show_all(window->window);
  if (window_states_) window_states_->track(options.label, gtk_window);
  // Until this line the label is unknown to has_window and window_or_fail. The move hands over
  // ownership but leaves the record at its address, so a pointer to it taken earlier stays good.
  windows_[options.label] = std::move(window);
  return {};
}

bool GtkToolkit::has_window(const std::string& label) const {
  QEN_LOOP_ONLY();
  return windows_.count(label) > 0;
}

Status GtkToolkit::unminimize_window(const std::string& label) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* window, window_or_fail(label));
  gtk_window_deiconify(GTK_WINDOW(window->window));
  return {};
}

Status GtkToolkit::focus_window(const std::string& label) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* window, window_or_fail(label));
  gtk_window_present(GTK_WINDOW(window->window));
  return {};
}

Status GtkToolkit::set_window_title(const std::string& label, const std::string& title) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* window, window_or_fail(label));
  gtk_window_set_title(GTK_WINDOW(window->window), title.c_str());
  return {};
}

// The pointer is borrowed: windows_ owns the record, and forget_window ends it, so use it at once
// and do not store it. There is no loop check here; the callers above make theirs first.
Result<GtkToolkit::Window*> GtkToolkit::window_or_fail(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + label);
  return it->second.get();
}

void GtkToolkit::on_window_destroy(GtkWidget* widget, gpointer data) {
  // Runs before GTK destroys the window's children: the views are detached while still alive.
  static_cast<GtkToolkit*>(data)->forget_window(widget);
}

// The signal brings only the widget, so the label is found by searching the records. The label is
// a copy, which keeps it usable after the record and its key are erased below.
void GtkToolkit::forget_window(GtkWidget* widget) {
  std::string label;
  for (auto& [name, window] : windows_) {
    if (window->window == widget) label = name;
  }
  if (label.empty()) return;
  for (auto it = views_.begin(); it != views_.end();) {
    if (it->second->window_label == label) {
      // Detaching needs the view's record, so it comes before the erase, which yields the next
      // valid iterator.
      detach_view(*it->second);
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
  // The window's widgets go after this record: nothing of theirs may reach it (the find bar lets go
  // of its own as it goes with the record).
  g_signal_handlers_disconnect_by_data(windows_[label]->window, windows_[label].get());
  windows_.erase(label);
  // The main window's end is the program's end, whatever else is open.
  if (label == "main" && app_) g_application_quit(G_APPLICATION(app_));
}

}  // namespace qen::platform::gtk
