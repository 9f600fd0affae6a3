// A page's desktop notifications: which origin a view's page processes may notify from, its
// requests for the permission, and the notifications it shows.

#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {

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
