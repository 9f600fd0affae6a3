// The find bar over a window's views, and its searches in the view it was opened for.

#include "platform/reader_texts.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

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

// What a late answer to a search needs to find its bar again, if it is still there.
struct PendingSearch {
  GtkToolkit* toolkit;
  std::string window_label;
  unsigned generation;
};

}  // namespace

void GtkToolkit::add_find_bar(Window& window) {
  const ReaderTexts& texts = reader_texts(languages_);
  FindBar& find = window.find;
  find.bar = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(find.bar), "app-notification");
  gtk_widget_set_halign(find.bar, GTK_ALIGN_END);
  gtk_widget_set_valign(find.bar, GTK_ALIGN_START);
  gtk_widget_set_margin_end(find.bar, 12);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  find.entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(find.entry), texts.find_placeholder.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(find.entry), 24);
  set_accessible_name(find.entry, texts.find_field);
  find.status = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(find.status), 10);
  gtk_box_pack_start(GTK_BOX(box), find.entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), find.status, FALSE, FALSE, 0);
  const std::pair<const char*, const std::string*> buttons[] = {{"go-up-symbolic", &texts.find_previous},
                                                                {"go-down-symbolic", &texts.find_next},
                                                                {"window-close-symbolic", &texts.find_close}};
  int step = 0;
  for (const auto& [icon, name] : buttons) {
    GtkWidget* button = icon_button(icon, *name);
    g_object_set_data(G_OBJECT(button), k_step_key, GINT_TO_POINTER(step++));
    g_signal_connect(button, "clicked", G_CALLBACK(on_find_button), &window);
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(find.bar), box);
  gtk_widget_show_all(box);
  // Hidden until asked for, also when the window shows all its children.
  gtk_widget_set_no_show_all(find.bar, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), find.bar);
  g_signal_connect(find.entry, "changed", G_CALLBACK(on_find_changed), &window);
}

void GtkToolkit::open_find_bar(View& view) {
  auto it = windows_.find(view.window_label);
  if (it == windows_.end()) return;
  Window& window = *it->second;
  FindBar& find = window.find;
  if (find.view_label != view.label) {
    auto old = views_.find(find.view_label);
    if (old != views_.end())
      webkit_find_controller_search_finish(
          webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(old->second->widget)));
    find.view_label = view.label;
    if (gtk_entry_get_text_length(GTK_ENTRY(find.entry)) > 0) start_search(window);
  }
  // Above the web-app views, which are laid on the same overlay and may have come later.
  gtk_overlay_reorder_overlay(GTK_OVERLAY(window.overlay), find.bar, -1);
  gtk_widget_show(find.bar);
  // Focusing an entry selects its text: typing replaces the last search.
  gtk_widget_grab_focus(find.entry);
}

void GtkToolkit::close_find_bar(Window& window) {
  FindBar& find = window.find;
  if (find.view_label.empty()) return;
  auto it = views_.find(find.view_label);
  find.view_label.clear();
  ++find.generation;
  gtk_widget_hide(find.bar);
  if (it == views_.end()) return;
  webkit_find_controller_search_finish(
      webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(it->second->widget)));
  gtk_widget_grab_focus(it->second->widget);
}

void GtkToolkit::show_find_status(Window& window, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(window.find.status), text.c_str());
  // A screen reader hears the count as it changes.
  set_accessible_name(window.find.status, text);
}

void GtkToolkit::start_search(Window& window) {
  FindBar& find = window.find;
  ++find.generation;
  find.step = FindBar::Step::first;
  find.index = find.count = 0;
  auto it = views_.find(find.view_label);
  if (it == views_.end()) return;
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(it->second->widget);
  if (gtk_entry_get_text_length(GTK_ENTRY(find.entry)) == 0) {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(web_view));
    show_find_status(window, "");
    return;
  }
  // The engine searches on from the page's selection, which is the last match while the user
  // types on: without a selection a search starts at the top, so its first match is match 1.
  webkit_web_view_evaluate_javascript(web_view, "getSelection().removeAllRanges()", -1, k_bridge_world,
                                      nullptr, nullptr, on_selection_cleared,
                                      new PendingSearch{this, window.label, find.generation});
}

void GtkToolkit::on_selection_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSearch> pending(static_cast<PendingSearch*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  GtkToolkit& toolkit = *pending->toolkit;
  auto it = toolkit.windows_.find(pending->window_label);
  if (it == toolkit.windows_.end()) return;
  FindBar& find = it->second->find;
  if (find.generation != pending->generation) return;
  auto view = toolkit.views_.find(find.view_label);
  if (view == toolkit.views_.end() || view->second->widget != GTK_WIDGET(source)) return;
  webkit_find_controller_search(
      webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(source)), gtk_entry_get_text(GTK_ENTRY(find.entry)),
      WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, k_max_matches);
}

void GtkToolkit::find_step(Window& window, FindBar::Step step) {
  FindBar& find = window.find;
  auto it = views_.find(find.view_label);
  if (it == views_.end() || find.count == 0) return;
  find.step = step;
  WebKitFindController* controller = webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(it->second->widget));
  if (step == FindBar::Step::previous) {
    webkit_find_controller_search_previous(controller);
  } else {
    webkit_find_controller_search_next(controller);
  }
}

void GtkToolkit::on_find_changed(GtkEditable*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->toolkit->start_search(*window);
}

void GtkToolkit::on_find_button(GtkButton* button, gpointer data) {
  auto* window = static_cast<Window*>(data);
  switch (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), k_step_key))) {
    case 0:
      window->toolkit->find_step(*window, FindBar::Step::previous);
      break;
    case 1:
      window->toolkit->find_step(*window, FindBar::Step::next);
      break;
    default:
      window->toolkit->close_find_bar(*window);
      break;
  }
}

void GtkToolkit::on_found_text(WebKitFindController*, guint count, gpointer data) {
  auto* view = static_cast<View*>(data);
  GtkToolkit& toolkit = *view->toolkit;
  auto it = toolkit.windows_.find(view->window_label);
  if (it == toolkit.windows_.end() || it->second->find.view_label != view->label) return;
  FindBar& find = it->second->find;
  // A new search counts its matches; a step to the next or the previous one reports only that it
  // found one (a count of 1, measured on 2.50). Nor does the engine say which match it went to:
  // the bar counts along from the first, wrapping at either end as the engine does.
  if (find.step == FindBar::Step::first) {
    find.more = count == G_MAXUINT;
    find.count = find.more ? k_max_matches : count;
  }
  const unsigned total = find.count;
  switch (find.step) {
    case FindBar::Step::first:
      find.index = 1;
      break;
    case FindBar::Step::next:
      find.index = find.index >= total ? 1 : find.index + 1;
      break;
    case FindBar::Step::previous:
      find.index = find.index <= 1 ? total : find.index - 1;
      break;
  }
  toolkit.show_find_status(*it->second,
                           reader_texts(toolkit.languages_).match_of(find.index, total, find.more));
}

void GtkToolkit::on_failed_to_find(WebKitFindController*, gpointer data) {
  auto* view = static_cast<View*>(data);
  GtkToolkit& toolkit = *view->toolkit;
  auto it = toolkit.windows_.find(view->window_label);
  if (it == toolkit.windows_.end() || it->second->find.view_label != view->label) return;
  it->second->find.index = it->second->find.count = 0;
  toolkit.show_find_status(*it->second, reader_texts(toolkit.languages_).nothing_found);
}
}  // namespace qen::platform::gtk
