// Full screen: the window's, which the reader's key toggles, and a page element's, which the
// engine's own handlers show; the reader keeps track of both so that one key leaves either.

#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {

gboolean GtkToolkit::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Window*>(data)->full_screen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// The engine's own handlers stay in charge of a page's full screen (they make the window full
// screen and leave it on Escape); the reader only needs to know that it is on.
gboolean GtkToolkit::on_enter_full_screen(WebKitWebView*, gpointer data) {
  static_cast<View*>(data)->page_full_screen = true;
  return FALSE;
}

gboolean GtkToolkit::on_leave_full_screen(WebKitWebView*, gpointer data) {
  static_cast<View*>(data)->page_full_screen = false;
  return FALSE;
}

void GtkToolkit::toggle_full_screen(View& view) {
  auto it = windows_.find(view.window_label);
  if (it == windows_.end()) return;
  // Leaving the window's full screen under a page that shows an element full screen would leave
  // the page believing it still is: the page is asked to leave it, and the engine then ends both.
  if (view.page_full_screen) {
    run_in_bridge_world(view, "document.exitFullscreen()");
    return;
  }
  GtkWindow* window = GTK_WINDOW(it->second->window);
  if (it->second->full_screen) {
    gtk_window_unfullscreen(window);
  } else {
    gtk_window_fullscreen(window);
  }
}

bool GtkToolkit::leave_full_screen(View& view) {
  auto it = windows_.find(view.window_label);
  // A page's full screen is left by the engine, which sees the key only if it is passed on.
  if (it == windows_.end() || view.page_full_screen || !it->second->full_screen) return false;
  gtk_window_unfullscreen(GTK_WINDOW(it->second->window));
  return true;
}

void GtkToolkit::run_in_bridge_world(View& view, const char* script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view.widget), script, -1, k_bridge_world, nullptr,
                                      nullptr, nullptr, nullptr);
}
}  // namespace qen::platform::gtk
