// A view's navigation policies: which navigations go on, which answers its top frame shows,
// the user's link clicks, and new-window requests.

#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/page_bridge.hpp"

namespace qen::platform::gtk {

namespace {

// A page of the web cannot go to a local file (the engine refuses it before any policy), and the
// program never shows one; a file dropped where the page takes no drop is what makes the engine
// go there, leaving the page. Such a drop does nothing; drops that the page takes never navigate.
bool is_dropped_file(std::string_view address) {
  return address.size() >= 5 && g_ascii_strncasecmp(address.data(), "file:", 5) == 0;
}

}  // namespace

gboolean GtkToolkit::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A page the view may not show is dropped before anything else is decided for it.
    if (decide_top_page(*view, decision)) return TRUE;
    return view->toolkit->load_again_for_notifications(*view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No view ever opens a window of its own; the address is handed on and the request refused.
    NewWindowHandler handler = view->new_window;
    const bool by_user = webkit_navigation_action_is_user_gesture(action);
    webkit_policy_decision_ignore(decision);
    if (handler && by_user) handler(address);
    return TRUE;
  }
  // The policy may close the view, and the view with it: it runs from a copy.
  NavigationPolicy policy = view->navigation_policy;
  if (is_endpoint(address) || is_dropped_file(address) ||
      (policy && !policy(address, webkit_navigation_action_is_user_gesture(action)))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (view->toolkit->check_link_click(*view, decision, action, address)) return TRUE;
  webkit_policy_decision_use(decision);
  return TRUE;
}

// The navigation policy cannot tell the top frame's navigations from a frame's (no field of the
// action does, measured on 2.50); the answer can. A response the policy drops leaves the page shown
// in place. Anything else (a download, an unknown type) is the engine's to decide, as before.
gboolean GtkToolkit::decide_top_page(View& view, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!view.top_pages || !webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  // Runs from a copy, as every policy of a view does; it must not close the view, which the
  // decision goes on with when it allows the page.
  TopPagePolicy policy = view.top_pages;
  if (policy(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

namespace {

// A view's page to load again in a fresh process, if the view is still there.
struct LoadAgain {
  GtkToolkit* toolkit;
  std::string label;
  GtkWidget* widget;
  std::string url;
};

}  // namespace

// The engine gives a page process the origins that may notify once, as it starts it, and a change
// reaches only processes started after it (measured on 2.50: one process serves every site the view
// shows, the setup page's included). So after a change of server, the new server's first page, once
// it has answered (the page before stays on screen until then), is loaded again in a fresh process,
// which is given the new server: its pages read "granted" from the start and the old one's no
// longer do. Only a GET is asked again, and only once per server.
gboolean GtkToolkit::load_again_for_notifications(View& view, WebKitResponsePolicyDecision* decision) {
  if (!view.notification_origin || !webkit_response_policy_decision_is_main_frame_main_resource(decision))
    return FALSE;
  const std::string origin = view.notification_origin();
  if (origin.empty() || origin == view.notified_origin || origin == view.loaded_again_for) return FALSE;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = webkit_uri_request_get_uri(request);
  const char* method = webkit_uri_request_get_http_method(request);
  auto parsed = url::Url::parse(uri ? uri : "");
  if (!parsed || parsed->tuple_origin() != origin || (method && g_strcmp0(method, "GET") != 0)) return FALSE;
  view.loaded_again_for = origin;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  // Not from inside the engine's decision.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* again = static_cast<LoadAgain*>(data);
        auto it = again->toolkit->views_.find(again->label);
        if (it == again->toolkit->views_.end() || it->second->widget != again->widget) return G_SOURCE_REMOVE;
        WebKitWebView* web_view = WEBKIT_WEB_VIEW(again->widget);
        webkit_web_view_terminate_web_process(web_view);
        webkit_web_view_load_uri(web_view, again->url.c_str());
        return G_SOURCE_REMOVE;
      },
      new LoadAgain{this, view.label, view.widget, parsed->href()},
      [](gpointer data) { delete static_cast<LoadAgain*>(data); });
  return TRUE;
}

namespace {

// What the toolkit keeps while the top document is asked about a click.
struct LinkClickCheck {
  GtkToolkit* toolkit;
  std::string label;
  GtkWidget* widget;
  GPtr<WebKitPolicyDecision> decision;
  LinkClick click;
};

// The top document's last trusted link click, taken once, if it was just now.
constexpr const char* k_take_link_click = R"JS((() => {
  const click = globalThis.__qenLinkClick;
  globalThis.__qenLinkClick = undefined;
  return click && performance.now() - click.at < 2000 ? click.href : '';
})())JS";

std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

}  // namespace

// The engine's facts of a link the user clicked (navigation type, gesture, no redirect) hold for
// a frame's link as well as for the top document's, and no field of the action tells them apart
// (measured on 2.50: frame name, Referer and headers are alike). The top document's own record of
// its last trusted click does; a frame's clicks never reach it. Form posts and scripts' assignments
// are other navigation types and never get here.
bool GtkToolkit::check_link_click(View& view, WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                                  const std::string& address) {
  if (!view.link_clicks) return false;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action) || webkit_navigation_action_is_redirect(action)) {
    return false;
  }
  const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view.widget));
  auto* check = new LinkClickCheck{this, view.label, view.widget, retain(decision),
                                   LinkClick{address, shown ? shown : ""}};
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view.widget), k_take_link_click, -1, k_bridge_world,
                                      nullptr, nullptr, on_link_click_checked, check);
  return true;
}

void GtkToolkit::on_link_click_checked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LinkClickCheck> check(static_cast<LinkClickCheck*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string clicked;
  if (value) {
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      clicked = text ? text : "";
      g_free(text);
    }
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  // The view may have closed meanwhile; then the decision goes with it undecided.
  auto it = check->toolkit->views_.find(check->label);
  if (it == check->toolkit->views_.end() || it->second->widget != check->widget) return;
  const bool top_click = !clicked.empty() && without_fragment(clicked) == without_fragment(check->click.url);
  // The policy may close the view: it runs from a copy.
  LinkClickPolicy policy = it->second->link_clicks;
  if (top_click && policy && policy(check->click)) {
    webkit_policy_decision_ignore(check->decision.get());
  } else {
    webkit_policy_decision_use(check->decision.get());
  }
}

// A link or form aimed at a new window comes through decide-policy (NEW_WINDOW_ACTION, refused
// there); a script's window.open comes here directly. Either way no window opens. Only a request
// that comes from the user's own click or key is handed on: otherwise any script, a cross-origin
// frame's included, could start the user's browser or mail program at will, over and over.
GtkWidget* GtkToolkit::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<View*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NewWindowHandler handler = view->new_window;
  if (handler && webkit_navigation_action_is_user_gesture(action)) handler(uri ? uri : "");
  return nullptr;
}

}  // namespace qen::platform::gtk
