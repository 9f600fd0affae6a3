// The reader's tools of every window and view: the find bar, full screen and printing. Their keys
// are in tool_keys.cpp.

#include <memory>

#include "base/report.hpp"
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

// Printing to a file offers the user's documents folder (else the home folder) and the page's
// title, not GTK's default of output.pdf in whatever folder the program was started from.
void offer_print_file(WebKitWebView* web_view, WebKitPrintOperation* operation) {
  GPtr<GtkPrintSettings> settings = adopt(gtk_print_settings_new());
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const std::string folder = documents && *documents ? documents : g_get_home_dir();
  std::string name = take_string(g_strdup(webkit_web_view_get_title(web_view)));
  // A title is the page's to choose: it names a file in that folder and nothing else.
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "page";
  // GTK 3's file printer reads only the whole address of the file.
  const std::string file = (std::filesystem::path(folder) / (name + ".pdf")).string();
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI,
                         take_string(g_filename_to_uri(file.c_str(), nullptr, nullptr)).c_str());
  webkit_print_operation_set_print_settings(operation, settings.get());
}

}  // namespace

void GtkToolkit::add_reader_tools(Window& window) {
  window.toolkit = this;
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
  g_signal_connect(window.window, "key-press-event", G_CALLBACK(on_window_key_press), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
}

void GtkToolkit::watch_reader_tools(View& view) {
  WebKitFindController* find = webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(view.widget));
  g_signal_connect(find, "found-text", G_CALLBACK(on_found_text), &view);
  g_signal_connect(find, "failed-to-find-text", G_CALLBACK(on_failed_to_find), &view);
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
  WebKitFindController* find = webkit_web_view_get_find_controller(WEBKIT_WEB_VIEW(view.widget));
  g_signal_handlers_disconnect_by_data(find, &view);
  auto it = windows_.find(view.window_label);
  if (it == windows_.end() || it->second->find.view_label != view.label) return;
  FindBar& bar = it->second->find;
  bar.view_label.clear();
  ++bar.generation;
  if (!gtk_widget_in_destruction(bar.bar)) gtk_widget_hide(bar.bar);
}

GtkToolkit::View* GtkToolkit::view_for_keys(Window& window) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window.window));
  if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
    if (View* view = find_view(WEBKIT_WEB_VIEW(focus))) return view;
  }
  if (focus && (focus == window.find.bar || gtk_widget_is_ancestor(focus, window.find.bar))) {
    auto it = views_.find(window.find.view_label);
    if (it != views_.end()) return it->second.get();
  }
  for (auto& [label, view] : views_) {
    if (view->window_label == window.label && !view->bounds) return view.get();
  }
  return nullptr;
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

void GtkToolkit::print(View& view) {
  GPtr<WebKitPrintOperation> operation = adopt(webkit_print_operation_new(WEBKIT_WEB_VIEW(view.widget)));
  g_signal_connect(operation.get(), "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     report_problem(std::string("printing failed: ") + (error ? error->message : ""));
                   }),
                   nullptr);
  offer_print_file(WEBKIT_WEB_VIEW(view.widget), operation.get());
  GtkWidget* toplevel = gtk_widget_get_toplevel(view.widget);
  // Runs the dialog to its end; the engine keeps the operation while the pages are printed.
  webkit_print_operation_run_dialog(operation.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}

// Desktop notifications. The engine grants a page process the origins it is given here, origin
// by origin (a frame of another origin inside the server's page gets nothing).
void GtkToolkit::on_initialize_notifications(WebKitWebContext* context, gpointer data) {
  auto* toolkit = static_cast<GtkToolkit*>(data);
  GList* allowed = nullptr;
  for (auto& [label, view] : toolkit->views_) {
    if (!view->notification_origin || webkit_web_view_get_context(WEBKIT_WEB_VIEW(view->widget)) != context)
      continue;
    const std::string origin = view->notification_origin();
    view->notified_origin = origin;
    view->loaded_again_for.clear();
    if (origin.empty()) continue;
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri((origin + "/").c_str()));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

namespace {

// A page's request for notifications, held while its top document is asked who it is.
struct NotificationAsk {
  GtkToolkit* toolkit;
  std::string label;
  GtkWidget* widget;
  GPtr<WebKitPermissionRequest> request;
};

// The origin of the top document, or "" while the focus, and with it the user's gesture that let a
// page ask, is in a frame of another origin (whose document the top one cannot reach).
constexpr const char* k_asking_origin = R"JS((() => {
  let doc = document;
  for (;;) {
    const focused = doc.activeElement;
    if (!(focused instanceof HTMLIFrameElement || focused instanceof HTMLFrameElement ||
          focused instanceof HTMLObjectElement || focused instanceof HTMLEmbedElement)) {
      return self.origin;
    }
    let inner = null;
    try {
      inner = focused.contentDocument;
    } catch {
      inner = null;
    }
    if (!inner) return '';
    doc = inner;
  }
})())JS";

}  // namespace

// A page asks with Notification.requestPermission(). Refusing it would switch notifications off
// for its origin for the rest of the run, even for the origin given at the process's start. The
// request names no origin, but the engine itself refuses, without asking, a request made without
// the user's gesture and one made by a frame of another origin than the top document's (measured
// on 2.50): what is granted is the top document's origin. So the view's one origin is granted when
// its top document, asked in the bridge's world, is of that origin; every other request is refused.
gboolean GtkToolkit::on_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request,
                                           gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto* view = static_cast<View*>(data);
  if (!view->notification_origin || view->notification_origin().empty()) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  webkit_web_view_evaluate_javascript(
      web_view, k_asking_origin, -1, k_bridge_world, nullptr, nullptr, on_notification_asker,
      new NotificationAsk{view->toolkit, view->label, view->widget, retain(request)});
  return TRUE;
}

void GtkToolkit::on_notification_asker(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotificationAsk> ask(static_cast<NotificationAsk*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string asker;
  if (value) {
    if (jsc_value_is_string(value)) asker = take_string(jsc_value_to_string(value));
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  auto it = ask->toolkit->views_.find(ask->label);
  const bool granted = it != ask->toolkit->views_.end() && it->second->widget == ask->widget &&
                       it->second->notification_origin && !asker.empty() &&
                       asker == it->second->notification_origin();
  if (granted) {
    webkit_permission_request_allow(ask->request.get());
  } else {
    webkit_permission_request_deny(ask->request.get());
  }
}

namespace {

struct ClickedNotification {
  GtkToolkit* toolkit;
  std::string window_label;
};

}  // namespace

// The engine shows the notification through the session's notification service itself, and on a
// click fires the page's click handler; the reader adds only the raising of the window.
gboolean GtkToolkit::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* view = static_cast<View*>(data);
  auto* clicked = new ClickedNotification{view->toolkit, view->window_label};
  g_signal_connect_data(
      notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer user) {
        auto* target = static_cast<ClickedNotification*>(user);
        auto it = target->toolkit->windows_.find(target->window_label);
        if (it == target->toolkit->windows_.end()) return;
        gtk_window_deiconify(GTK_WINDOW(it->second->window));
        gtk_window_present(GTK_WINDOW(it->second->window));
      }),
      clicked, [](gpointer user, GClosure*) { delete static_cast<ClickedNotification*>(user); },
      static_cast<GConnectFlags>(0));
  return FALSE;
}

}  // namespace qen::platform::gtk
