// The reader's tools of every window and view, wired up: the find bar (find_bar.hpp), full screen
// (full_screen.cpp) and printing (printing.cpp). Their keys are in tool_keys.cpp.

#include "platform/reader_texts.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {

void GtkToolkit::add_reader_tools(Window& window) {
  window.toolkit = this;
  window.find = std::make_unique<FindBar>(GTK_OVERLAY(window.overlay), reader_texts(languages_));
  g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_window_key_press), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
}

void GtkToolkit::watch_reader_tools(View& view) {
  g_signal_connect(view.widget, "enter-fullscreen", G_CALLBACK(on_enter_full_screen), &view);
  g_signal_connect(view.widget, "leave-fullscreen", G_CALLBACK(on_leave_full_screen), &view);
  g_signal_connect(view.widget, "permission-request", G_CALLBACK(on_permission_request), &view);
  g_signal_connect(view.widget, "show-notification", G_CALLBACK(on_show_notification), &view);
  // A page's window.print() gets the engine's own dialog with the same offer of a file as Ctrl+P.
  // It must be the engine's operation: the page waits in print() until it ends, so an operation of
  // ours, which asks the page for its pages, would wait for it in turn.
  g_signal_connect(
      view.widget, "print",
      G_CALLBACK(+[](WebKitWebView* web_view, WebKitPrintOperation* operation, gpointer) -> gboolean {
        offer_print_file(web_view, operation);
        return FALSE;
      }),
      nullptr);
}

void GtkToolkit::forget_reader_tools(View& view) {
  auto it = windows_.find(view.window_label);
  if (it != windows_.end() && it->second->find) it->second->find->forget(WEBKIT_WEB_VIEW(view.widget));
}

GtkToolkit::View* GtkToolkit::view_for_keys(Window& window) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window.window));
  if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
    if (View* view = find_view(WEBKIT_WEB_VIEW(focus))) return view;
  }
  if (window.find->holds(focus)) {
    if (View* view = find_view(window.find->view())) return view;
  }
  for (auto& [label, view] : views_) {
    if (view->window_label == window.label && !view->bounds) return view.get();
  }
  return nullptr;
}
}  // namespace qen::platform::gtk
