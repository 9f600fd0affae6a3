#include "platform_gtk/connecting_panel.hpp"

#include <utility>

namespace qen::platform::gtk {
namespace {

constexpr const char* k_action_key = "qen-connecting-action";

}  // namespace

ConnectingPanel::ConnectingPanel(GtkOverlay* overlay, GtkWidget* view, const ReaderTexts& texts,
                                 Actions actions)
    : overlay_(overlay), view_(view), texts_(texts), actions_(std::move(actions)) {}

ConnectingPanel::~ConnectingPanel() { hide(); }

GtkWidget* ConnectingPanel::add_button(GtkWidget* box, const std::string& text, bool primary,
                                       std::function<void()>* action) {
  GtkWidget* button = gtk_button_new_with_label(text.c_str());
  if (primary) gtk_style_context_add_class(gtk_widget_get_style_context(button), "suggested-action");
  // A long translation wraps inside the button rather than widening the window past its minimum.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(child)) {
    gtk_label_set_line_wrap(GTK_LABEL(child), TRUE);
    gtk_label_set_justify(GTK_LABEL(child), GTK_JUSTIFY_CENTER);
  }
  g_object_set_data(G_OBJECT(button), k_action_key, action);
  // The action may take the panel away, and the button with it: it runs from a copy.
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                     auto* chosen =
                         static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(b), k_action_key));
                     if (!chosen || !*chosen) return;
                     std::function<void()> run = *chosen;
                     run();
                   }),
                   nullptr);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  return button;
}

void ConnectingPanel::show(const std::string& server, bool from_setup_page, bool holds_input) {
  if (panel_ && from_setup_page_ == from_setup_page) {
    gtk_label_set_text(GTK_LABEL(label_), texts_.connecting_to(server).c_str());
    if (holds_input) hold_input();
    return;
  }
  hide();
  from_setup_page_ = from_setup_page;
  // The theme's own window background: opaque, light or dark as the desktop is.
  panel_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(panel_), "background");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(column, TRUE);
  gtk_widget_set_margin_start(column, 16);
  gtk_widget_set_margin_end(column, 16);
  gtk_widget_set_margin_top(column, 16);
  gtk_widget_set_margin_bottom(column, 16);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_widget_set_size_request(spinner, 32, 32);
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_start(GTK_BOX(column), spinner, FALSE, FALSE, 0);
  label_ = gtk_label_new(texts_.connecting_to(server).c_str());
  // An address has no spaces to break at: it breaks anywhere rather than being cut.
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label_), 40);
  gtk_box_pack_start(GTK_BOX(column), label_, FALSE, FALSE, 0);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  GtkWidget* first = nullptr;
  if (from_setup_page) {
    first = add_button(buttons, texts_.cancel, false, &actions_.choose_server);
  } else {
    first = add_button(buttons, texts_.try_again, true, &actions_.try_again);
    add_button(buttons, texts_.choose_server, false, &actions_.choose_server);
  }
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(panel_), column, TRUE, TRUE, 0);
  // Shown whole before it is added, so the accessibility bridge takes the panel in with its line
  // and buttons at once: added first and shown after, it reached the accessibility tree without
  // them on a quiet machine, though they were on the screen.
  gtk_widget_show_all(panel_);
  gtk_overlay_add_overlay(overlay_, panel_);
  first_button_ = first;
  // After the window's own keys (the find bar's Escape, full screen's), before the page's.
  toplevel_ = gtk_widget_get_toplevel(GTK_WIDGET(overlay_));
  if (GTK_IS_WINDOW(toplevel_)) {
    g_signal_connect(toplevel_, "key-press-event", G_CALLBACK(on_key_press), this);
  } else {
    toplevel_ = nullptr;
  }
  if (holds_input) {
    hold_input();
  } else {
    release_input();
    set_view_aside();
  }
}

// At start the view has shown no page yet, and on 2.50 each drawing of such a view waits half a
// second for a frame that does not come, before its page commits and after (a page that trickles
// in): under the spinner's animation the window then answered a click or a key only after seconds.
// Hidden, it is not drawn; it comes back with its page, when the panel goes.
void ConnectingPanel::set_view_aside() {
  if (view_set_aside_) return;
  view_set_aside_ = true;
  gtk_widget_hide(view_);
}

void ConnectingPanel::bring_view_back() {
  if (!view_set_aside_) return;
  view_set_aside_ = false;
  gtk_widget_show(view_);
  // Its page has the keyboard from its first moment, as it would have had without the panel.
  if (toplevel_ && !gtk_window_get_focus(GTK_WINDOW(toplevel_))) gtk_widget_grab_focus(view_);
}

void ConnectingPanel::hold_input() {
  gtk_overlay_set_overlay_pass_through(overlay_, panel_, FALSE);
  // Tab goes round the panel's buttons, never to the page behind it.
  gtk_widget_set_can_focus(view_, FALSE);
  gtk_widget_grab_focus(first_button_);
}

void ConnectingPanel::release_input() {
  if (!panel_) return;
  // Clicks beside the buttons reach the page below, as keys do.
  gtk_overlay_set_overlay_pass_through(overlay_, panel_, TRUE);
  if (gtk_widget_get_can_focus(view_)) return;
  GtkWidget* focus = toplevel_ ? gtk_window_get_focus(GTK_WINDOW(toplevel_)) : nullptr;
  const bool had_focus = focus && (focus == panel_ || gtk_widget_is_ancestor(focus, panel_));
  gtk_widget_set_can_focus(view_, TRUE);
  if (had_focus) gtk_widget_grab_focus(view_);
}

void ConnectingPanel::hide() {
  if (!panel_) return;
  release_input();
  bring_view_back();
  if (toplevel_) g_signal_handlers_disconnect_by_data(toplevel_, this);
  toplevel_ = nullptr;
  label_ = first_button_ = nullptr;
  gtk_widget_destroy(std::exchange(panel_, nullptr));
}

gboolean ConnectingPanel::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* panel = static_cast<ConnectingPanel*>(data);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval != GDK_KEY_Escape || mods != 0) return FALSE;
  if (std::function<void()> choose = panel->actions_.choose_server) choose();
  return TRUE;
}

}  // namespace qen::platform::gtk
