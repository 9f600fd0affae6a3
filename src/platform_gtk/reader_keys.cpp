// The keys a reader expects of the views that have them: zoom and reload.

#include "base/identity.hpp"
#include "platform/zoom.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {
namespace {

enum class KeyAction { none, zoom_in, zoom_out, zoom_reset, reload };

KeyAction action_for(const GdkEventKey* event) {
  const GdkModifierType mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  // Shift is left out: on many layouts plus is a shifted key.
  const bool ctrl = (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  switch (event->keyval) {
    case GDK_KEY_F5:
      return mods == 0 ? KeyAction::reload : KeyAction::none;
    case GDK_KEY_r:
    case GDK_KEY_R:
      return ctrl ? KeyAction::reload : KeyAction::none;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ctrl ? KeyAction::zoom_in : KeyAction::none;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return ctrl ? KeyAction::zoom_out : KeyAction::none;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return ctrl ? KeyAction::zoom_reset : KeyAction::none;
    default:
      return KeyAction::none;
  }
}

}  // namespace

void GtkToolkit::add_reader_keys(View& view) {
  if (!view.reader_keys) return;
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view.widget), zoom_);
  // Before the view's own handler, which hands every key to the page first: a page cannot take
  // these keys away from the reader.
  g_signal_connect(view.widget, "key-press-event", G_CALLBACK(on_key_press), &view);
}

gboolean GtkToolkit::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* view = static_cast<View*>(data);
  GtkToolkit& toolkit = *view->toolkit;
  switch (action_for(event)) {
    case KeyAction::none:
      return FALSE;
    case KeyAction::reload:
      toolkit.reload(*view);
      return TRUE;
    case KeyAction::zoom_in:
      toolkit.set_zoom(zoom_in(toolkit.zoom_));
      return TRUE;
    case KeyAction::zoom_out:
      toolkit.set_zoom(zoom_out(toolkit.zoom_));
      return TRUE;
    case KeyAction::zoom_reset:
      toolkit.set_zoom(k_default_zoom);
      return TRUE;
  }
  return FALSE;
}

void GtkToolkit::reload(View& view) {
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view.widget);
  // Reloading the error page would only show it again: reload means the address that failed.
  const char* shown = webkit_web_view_get_uri(web_view);
  std::optional<std::string> retry;
  if (view.failure && shows_failure(shown ? shown : "", k_builtin_origin, view.failure->secret)) {
    retry = retry_address(view.failure->failure);
  }
  if (retry) {
    webkit_web_view_load_uri(web_view, retry->c_str());
  } else {
    webkit_web_view_reload(web_view);
  }
}

void GtkToolkit::set_zoom(double level) {
  if (level == zoom_) return;
  zoom_ = level;
  // Kept before it is shown, so a page that sees the new zoom can count on it being kept. A
  // failure still applies the zoom to this run; only keeping it failed, which the user is told of
  // the way a desktop program tells such things.
  if (zoom_file_) {
    if (auto saved = save_zoom(*zoom_file_, zoom_); !saved) {
      g_warning("cannot keep the zoom in %s: %s", zoom_file_->c_str(), saved.error_text().c_str());
    }
  }
  for (auto& [label, view] : views_) {
    if (view->reader_keys) webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view->widget), zoom_);
  }
}

}  // namespace qen::platform::gtk

// ---- History: back and forward (Alt+Left, Alt+Right, the mouse's back and forward buttons) ----

namespace qen::platform::gtk {
namespace {

enum class HistoryStep { none, back, forward };

HistoryStep step_for_key(const GdkEventKey* event) {
  const auto mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_MOD1_MASK) return HistoryStep::none;
  switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return HistoryStep::back;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return HistoryStep::forward;
    default:
      return HistoryStep::none;
  }
}

// X11 numbers the side buttons 8 (back) and 9 (forward).
HistoryStep step_for_button(const GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return HistoryStep::none;
  if (event->button == 8) return HistoryStep::back;
  if (event->button == 9) return HistoryStep::forward;
  return HistoryStep::none;
}

gboolean take_step(GtkWidget* widget, HistoryStep step) {
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(widget);
  switch (step) {
    case HistoryStep::none:
      return FALSE;
    case HistoryStep::back:
      if (webkit_web_view_can_go_back(web_view)) webkit_web_view_go_back(web_view);
      return TRUE;
    case HistoryStep::forward:
      if (webkit_web_view_can_go_forward(web_view)) webkit_web_view_go_forward(web_view);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void GtkToolkit::add_history_keys(View& view) {
  if (!view.history_keys) return;
  // Before the view's own handlers, as the reader's keys: a page cannot take them away.
  g_signal_connect(view.widget, "key-press-event", G_CALLBACK(on_history_key), &view);
  g_signal_connect(view.widget, "button-press-event", G_CALLBACK(on_history_button), &view);
}

gboolean GtkToolkit::on_history_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  return take_step(widget, step_for_key(event));
}

gboolean GtkToolkit::on_history_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  return take_step(widget, step_for_button(event));
}

}  // namespace qen::platform::gtk

// The keys of the reader's tools (reader_tools.cpp): find, print and full screen. They are the
// window's, not a view's: they work wherever the keyboard is in the window (the main view, a
// web-app view, the find bar), and before any page sees them.
namespace qen::platform::gtk {
namespace {

enum class ToolKey { none, find, print, full_screen, escape, find_next, find_previous, inspector };

ToolKey tool_key_for(const GdkEventKey* event, bool in_find_bar) {
  const GdkModifierType mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  switch (event->keyval) {
    case GDK_KEY_f:
    case GDK_KEY_F:
      return mods == GDK_CONTROL_MASK ? ToolKey::find : ToolKey::none;
    case GDK_KEY_p:
    case GDK_KEY_P:
      return mods == GDK_CONTROL_MASK ? ToolKey::print : ToolKey::none;
    case GDK_KEY_F11:
      return mods == 0 ? ToolKey::full_screen : ToolKey::none;
    case GDK_KEY_i:
    case GDK_KEY_I:
      return mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && identity::developer_tools() ? ToolKey::inspector
                                                                                        : ToolKey::none;
    case GDK_KEY_Escape:
      return mods == 0 ? ToolKey::escape : ToolKey::none;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (!in_find_bar) return ToolKey::none;
      if (mods == 0) return ToolKey::find_next;
      return mods == GDK_SHIFT_MASK ? ToolKey::find_previous : ToolKey::none;
    default:
      return ToolKey::none;
  }
}

}  // namespace

gboolean GtkToolkit::on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkToolkit& toolkit = *window->toolkit;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->window));
  const bool in_find_bar = focus != nullptr && focus == window->find.entry;
  const ToolKey key = tool_key_for(event, in_find_bar);
  if (key == ToolKey::none) return FALSE;
  View* view = toolkit.view_for_keys(*window);
  if (!view) return FALSE;
  switch (key) {
    case ToolKey::none:
      return FALSE;
    case ToolKey::find:
      toolkit.open_find_bar(*view);
      return TRUE;
    case ToolKey::find_next:
      toolkit.find_step(*window, FindBar::Step::next);
      return TRUE;
    case ToolKey::find_previous:
      toolkit.find_step(*window, FindBar::Step::previous);
      return TRUE;
    case ToolKey::print:
      toolkit.print(*view);
      return TRUE;
    case ToolKey::full_screen:
      toolkit.toggle_full_screen(*view);
      return TRUE;
    case ToolKey::inspector:
      webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view->widget)));
      return TRUE;
    case ToolKey::escape:
      if (in_find_bar) {
        toolkit.close_find_bar(*window);
        return TRUE;
      }
      return toolkit.leave_full_screen(*view);
  }
  return FALSE;
}

}  // namespace qen::platform::gtk
