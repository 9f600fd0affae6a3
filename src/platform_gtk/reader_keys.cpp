#include "platform_gtk/reader_keys.hpp"

#include <algorithm>
#include <utility>

#include "base/report.hpp"
#include "platform/zoom.hpp"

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

void ReaderZoom::keep_in(std::filesystem::path file) {
  level_ = load_zoom(file);
  file_ = std::move(file);
}

void ReaderZoom::set(double level) {
  if (level == level_) return;
  level_ = level;
  // Kept before it is shown, so a page that sees the new zoom can count on it being kept. A
  // failure still applies the zoom to this run; only keeping it failed, which the user is told of
  // the way a desktop program tells such things.
  if (file_) {
    if (auto saved = save_zoom(*file_, level_); !saved) {
      report_problem("cannot keep the zoom in " + file_->string() + ": " + saved.error_text());
    }
  }
  for (WebKitWebView* web_view : views_) webkit_web_view_set_zoom_level(web_view, level_);
}

void ReaderZoom::add(WebKitWebView* web_view) {
  views_.push_back(web_view);
  webkit_web_view_set_zoom_level(web_view, level_);
}

void ReaderZoom::remove(WebKitWebView* web_view) { std::erase(views_, web_view); }

ReaderKeys::ReaderKeys(WebKitWebView* web_view, Options options, ReaderZoom& zoom, const LoadWatcher& loads)
    : web_view_(web_view), options_(options), zoom_(zoom), loads_(loads) {
  if (options_.reader_keys) {
    zoom_.add(web_view_);
    // Before the view's own handler, which hands every key to the page first: a page cannot take
    // these keys away from the reader.
    g_signal_connect(web_view_, "key-press-event", G_CALLBACK(on_key_press), this);
  }
  if (options_.history_keys) {
    // Before the view's own handlers too: Alt+Left, Alt+Right and the mouse's side buttons.
    g_signal_connect(web_view_, "key-press-event", G_CALLBACK(on_history_key), this);
    g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_history_button), this);
  }
}

ReaderKeys::~ReaderKeys() {
  if (options_.reader_keys) zoom_.remove(web_view_);
}

void ReaderKeys::detach() { g_signal_handlers_disconnect_by_data(web_view_, this); }

gboolean ReaderKeys::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* keys = static_cast<ReaderKeys*>(data);
  ReaderZoom& zoom = keys->zoom_;
  switch (action_for(event)) {
    case KeyAction::none:
      return FALSE;
    case KeyAction::reload:
      keys->reload();
      return TRUE;
    case KeyAction::zoom_in:
      zoom.set(zoom_in(zoom.level()));
      return TRUE;
    case KeyAction::zoom_out:
      zoom.set(zoom_out(zoom.level()));
      return TRUE;
    case KeyAction::zoom_reset:
      zoom.set(k_default_zoom);
      return TRUE;
  }
  return FALSE;
}

void ReaderKeys::reload() {
  if (auto retry = loads_.retry()) {
    webkit_web_view_load_uri(web_view_, retry->c_str());
  } else {
    webkit_web_view_reload(web_view_);
  }
}

gboolean ReaderKeys::on_history_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  return take_step(widget, step_for_key(event));
}

gboolean ReaderKeys::on_history_button(GtkWidget* widget, GdkEventButton* event, gpointer) {
  return take_step(widget, step_for_button(event));
}

}  // namespace qen::platform::gtk
