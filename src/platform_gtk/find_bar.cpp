#include "platform_gtk/find_bar.hpp"

#include "platform_gtk/page_bridge.hpp"

namespace qen::platform::gtk {
namespace {

// The engine stops counting here and then reports G_MAXUINT; the bar says "more than" that.
constexpr guint k_max_matches = 1000;
constexpr const char* k_step_key = "qen-find-step";

void set_accessible_name(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget))
    atk_object_set_name(accessible, name.c_str());
}

GtkWidget* icon_button(const char* icon, const std::string& name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, name.c_str());
  set_accessible_name(button, name);
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

WebKitFindController* controller_of(WebKitWebView* web_view) {
  return webkit_web_view_get_find_controller(web_view);
}

}  // namespace

// What a late answer to a search needs to find its bar again, if it is still there.
struct FindBar::PendingSearch {
  std::weak_ptr<FindBar*> bar;
  unsigned generation;
};

FindBar::FindBar(GtkOverlay* overlay, const ReaderTexts& texts)
    : texts_(texts), overlay_(GTK_WIDGET(overlay)) {
  bar_ = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "app-notification");
  gtk_widget_set_halign(bar_, GTK_ALIGN_END);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_widget_set_margin_end(bar_, 12);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), texts.find_placeholder.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  set_accessible_name(entry_, texts.find_field);
  status_ = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(status_), 10);
  gtk_box_pack_start(GTK_BOX(box), entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), status_, FALSE, FALSE, 0);
  const std::pair<const char*, const std::string*> buttons[] = {{"go-up-symbolic", &texts.find_previous},
                                                                {"go-down-symbolic", &texts.find_next},
                                                                {"window-close-symbolic", &texts.find_close}};
  int step = 0;
  for (const auto& [icon, name] : buttons) {
    GtkWidget* button = icon_button(icon, *name);
    buttons_[step] = button;
    g_object_set_data(G_OBJECT(button), k_step_key, GINT_TO_POINTER(step++));
    g_signal_connect(button, "clicked", G_CALLBACK(on_button), this);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(bar_), box);
  gtk_widget_show_all(box);
  // Hidden until asked for, also when the window shows all its children.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_overlay_add_overlay(overlay, bar_);
  g_signal_connect(entry_, "changed", G_CALLBACK(on_changed), this);
}

FindBar::~FindBar() {
  search_view(nullptr);
  g_signal_handlers_disconnect_by_data(entry_, this);
  for (GtkWidget* button : buttons_) g_signal_handlers_disconnect_by_data(button, this);
}

bool FindBar::holds(GtkWidget* widget) const {
  return widget != nullptr && (widget == bar_ || gtk_widget_is_ancestor(widget, bar_));
}

// The engine's answers come from the controller of the view searched, so the bar listens to that
// one alone.
void FindBar::search_view(WebKitWebView* web_view) {
  if (view_) g_signal_handlers_disconnect_by_data(controller_of(view_), this);
  view_ = web_view;
  if (!view_) return;
  g_signal_connect(controller_of(view_), "found-text", G_CALLBACK(on_found_text), this);
  g_signal_connect(controller_of(view_), "failed-to-find-text", G_CALLBACK(on_failed_to_find), this);
}

void FindBar::open(WebKitWebView* web_view) {
  if (view_ != web_view) {
    if (view_) webkit_find_controller_search_finish(controller_of(view_));
    search_view(web_view);
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) start_search();
  }
  // Above the web-app views, which are laid on the same overlay and may have come later.
  gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), bar_, -1);
  gtk_widget_show(bar_);
  // Focusing an entry selects its text: typing replaces the last search.
  gtk_widget_grab_focus(entry_);
}

void FindBar::close() {
  if (!view_) return;
  WebKitWebView* searched = view_;
  search_view(nullptr);
  ++generation_;
  gtk_widget_hide(bar_);
  webkit_find_controller_search_finish(controller_of(searched));
  gtk_widget_grab_focus(GTK_WIDGET(searched));
}

void FindBar::forget(WebKitWebView* web_view) {
  if (!view_ || view_ != web_view) return;
  search_view(nullptr);
  ++generation_;
  if (!gtk_widget_in_destruction(bar_)) gtk_widget_hide(bar_);
}

void FindBar::show_status(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  // A screen reader hears the count as it changes.
  set_accessible_name(status_, text);
}

void FindBar::start_search() {
  ++generation_;
  searching_ = Searching::first;
  index_ = count_ = 0;
  if (!view_) return;
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) {
    webkit_find_controller_search_finish(controller_of(view_));
    show_status("");
    return;
  }
  // The engine searches on from the page's selection, which is the last match while the user
  // types on: without a selection a search starts at the top, so its first match is match 1.
  webkit_web_view_evaluate_javascript(view_, "getSelection().removeAllRanges()", -1, k_bridge_world, nullptr,
                                      nullptr, on_selection_cleared, new PendingSearch{self_, generation_});
}

void FindBar::on_selection_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSearch> pending(static_cast<PendingSearch*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  auto alive = pending->bar.lock();
  if (!alive) return;
  FindBar& bar = **alive;
  if (bar.generation_ != pending->generation || GTK_WIDGET(bar.view_) != GTK_WIDGET(source)) return;
  webkit_find_controller_search(controller_of(bar.view_), gtk_entry_get_text(GTK_ENTRY(bar.entry_)),
                                WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                                k_max_matches);
}

void FindBar::step(Step step) {
  if (!view_ || count_ == 0) return;
  WebKitFindController* controller = controller_of(view_);
  if (step == Step::previous) {
    searching_ = Searching::previous;
    webkit_find_controller_search_previous(controller);
  } else {
    searching_ = Searching::next;
    webkit_find_controller_search_next(controller);
  }
}

void FindBar::on_changed(GtkEditable*, gpointer data) { static_cast<FindBar*>(data)->start_search(); }

void FindBar::on_button(GtkButton* button, gpointer data) {
  auto* bar = static_cast<FindBar*>(data);
  switch (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), k_step_key))) {
    case 0:
      bar->step(Step::previous);
      break;
    case 1:
      bar->step(Step::next);
      break;
    default:
      bar->close();
      break;
  }
}

void FindBar::on_found_text(WebKitFindController*, guint count, gpointer data) {
  auto& bar = *static_cast<FindBar*>(data);
  // A new search counts its matches; a step to the next or the previous one reports only that it
  // found one (a count of 1, measured on 2.50). Nor does the engine say which match it went to:
  // the bar counts along from the first, wrapping at either end as the engine does.
  if (bar.searching_ == Searching::first) {
    bar.more_ = count == G_MAXUINT;
    bar.count_ = bar.more_ ? k_max_matches : count;
  }
  const unsigned total = bar.count_;
  switch (bar.searching_) {
    case Searching::first:
      bar.index_ = 1;
      break;
    case Searching::next:
      bar.index_ = bar.index_ >= total ? 1 : bar.index_ + 1;
      break;
    case Searching::previous:
      bar.index_ = bar.index_ <= 1 ? total : bar.index_ - 1;
      break;
  }
  bar.show_status(bar.texts_.match_of(bar.index_, total, bar.more_));
}

void FindBar::on_failed_to_find(WebKitFindController*, gpointer data) {
  auto& bar = *static_cast<FindBar*>(data);
  bar.index_ = bar.count_ = 0;
  bar.show_status(bar.texts_.nothing_found);
}

}  // namespace qen::platform::gtk
