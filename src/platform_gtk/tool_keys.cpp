// The keys of the reader's tools (reader_tools.cpp): find, print and full screen. They are the
// window's, not a view's: they work wherever the keyboard is in the window (the main view, a
// web-app view, the find bar), and before any page sees them.

#include "base/identity.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {
namespace {

enum class ToolKey { none, find, print, full_screen, escape, find_next, find_previous, inspector };

// Compares the whole set of held modifiers for equality, so Ctrl+Shift+F yields none rather than
// find. The mask first drops lock states such as Caps Lock and Num Lock, which would otherwise
// make every comparison fail while they are on.
ToolKey tool_key_for(const GdkEventKey* event, bool in_find_bar) {
  const GdkModifierType mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  switch (event->keyval) {
    // Both cases are listed because the keyval follows Shift and Caps Lock: Ctrl+F with Caps Lock
    // on arrives as GDK_KEY_F with mods still equal to GDK_CONTROL_MASK.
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
      // Outside the find bar Enter belongs to whatever has the focus, such as a form in a page, so
      // it must not be claimed here.
      if (!in_find_bar) return ToolKey::none;
      if (mods == 0) return ToolKey::find_next;
      return mods == GDK_SHIFT_MASK ? ToolKey::find_previous : ToolKey::none;
    default:
      return ToolKey::none;
  }
}

}  // namespace

// TRUE consumes the key; FALSE lets GTK carry on with it, so a key that maps to no tool, or comes
// when there is no view to act on, still reaches the focused widget.
gboolean GtkToolkit::on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  GtkToolkit& toolkit = *window->toolkit;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window->window));
  const bool in_find_bar = window->find->is_entry(focus);
  const ToolKey key = tool_key_for(event, in_find_bar);
  if (key == ToolKey::none) return FALSE;
  View* view = toolkit.view_for_keys(*window);
  if (!view) return FALSE;
  switch (key) {
    case ToolKey::none:
      return FALSE;
    case ToolKey::find:
      window->find->open(WEBKIT_WEB_VIEW(view->widget));
      return TRUE;
    case ToolKey::find_next:
      window->find->step(FindBar::Step::next);
      return TRUE;
    case ToolKey::find_previous:
      window->find->step(FindBar::Step::previous);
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
      // The find bar comes first: Escape typed in it never gets as far as full screen. Elsewhere
      // the result of leave_full_screen decides whether the key is consumed or passed on.
      if (in_find_bar) {
        window->find->close();
        return TRUE;
      }
      return toolkit.leave_full_screen(*view);
  }
  return FALSE;
}

}  // namespace qen::platform::gtk
