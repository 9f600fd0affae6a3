// Views by label, and their policies: navigations, new windows, link menus (downloads in
// downloads.cpp).

#include <algorithm>
#include <cmath>

#include "base/identity.hpp"
#include "platform/reader_texts.hpp"
#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/page_bridge.hpp"

namespace qen::platform::gtk {

// The page-side API goes into the page's own world of the top frame. The trusted half goes into
// its own world of every frame: a frame's calls then carry that frame's true Origin, which the
// bridge's entry checks against the page the view shows, and a page cannot make a frame's calls
// pass for its own. Each document gets one copy of the trusted half, the built-in pages theirs,
// every other document the other. The engine matches these lists against the document's own
// address as it starts (measured on 2.50 for the private scheme too), so a page that a redirect
// replaces by a built-in one never holds the built-in pages' secret.
void GtkToolkit::add_bridge_scripts(WebKitUserContentManager* content) {
  WebKitUserScript* api =
      webkit_user_script_new(page_api_source_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, api);
  webkit_user_script_unref(api);
  const std::string builtin_pages = std::string(k_builtin_origin) + "/*";
  const gchar* list[] = {builtin_pages.c_str(), nullptr};
  for (bool builtin : {true, false}) {
    const std::string& source = builtin ? builtin_world_source_ : page_world_source_;
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        k_bridge_world, builtin ? list : nullptr, builtin ? nullptr : list);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

namespace {

void on_first_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(web_view, &white);
  g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(on_first_load_changed), nullptr);
}

// Until its first page has painted, a view shows its own background, white by default: in a dark
// theme a white flash at every start. It takes the theme's colour for content until its first
// load has finished, and then the engine's white again, which pages that paint no background of
// their own are made for.
void paint_theme_background_until_first_load(GtkWidget* window, WebKitWebView* web_view) {
  GdkRGBA base;
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_base_color", &base))
    return;
  webkit_web_view_set_background_color(web_view, &base);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_first_load_changed), nullptr);
}

}  // namespace

void GtkToolkit::create_view(const std::string& window_label, const ViewOptions& options,
                             ViewCreated created) {
  QEN_LOOP_ONLY();
  Status made = make_view(window_label, options);
  GtkWidget* widget = made ? views_.at(options.label)->widget : nullptr;
  // The engine has made it at once; the caller hears of it on the next turn of the loop, as from
  // an engine that makes its views asynchronously, and only then may use it.
  post_to_loop(
      [this, label = options.label, widget, made = std::move(made), created = std::move(created)]() mutable {
        if (made) {
          auto it = views_.find(label);
          // Its window may have closed meanwhile, taking the view with it.
          if (it == views_.end() || it->second->widget != widget) {
            made = fail("the window of the view " + label + " has closed");
          } else {
            it->second->made = true;
          }
        }
        if (created) created(std::move(made));
      });
}

Status GtkToolkit::make_view(const std::string& window_label, const ViewOptions& options) {
  QEN_TRY_ASSIGN(auto* found, window_or_fail(window_label));
  if (views_.count(options.label)) return fail("a view labelled " + options.label + " exists");
  Window& window = *found;
  if (!options.bounds && gtk_bin_get_child(GTK_BIN(window.overlay))) {
    return fail("the window " + window_label + " already has a view that fills it");
  }
  WebKitWebContext* context = context_for(options.profile_dir);

  GPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  add_bridge_scripts(content.get());
  if (options.link_clicks) {
    WebKitUserScript* clicks = webkit_user_script_new_for_world(
        link_clicks_source_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, k_bridge_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), clicks);
    webkit_user_script_unref(clicks);
  }

  auto view = std::make_unique<View>();
  view->toolkit = this;
  view->label = options.label;
  view->window_label = window_label;
  view->bounds = options.bounds;
  view->navigation_policy = options.navigation_policy;
  view->top_pages = options.top_pages;
  view->new_window = options.new_window;
  view->download = options.download;
  view->download_finished = options.download_finished;
  view->download_failed = options.download_failed;
  view->link_clicks = options.link_clicks;
  view->link_menu = options.link_menu;
  view->notification_origin = options.notification_origin;
  view->bounds_in = options.bounds_in;
  view->widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content.get(), nullptr));
  // Without this the engine drops some of a script's window.open calls before any hook sees them;
  // with it every request reaches on_create, which decides by the user's gesture itself.
  g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->widget)),
               "javascript-can-open-windows-automatically", TRUE, nullptr);
  // "Inspect Element" in the context menu, and Ctrl+Shift+I: a developer build's alone.
  if (identity::developer_tools())
    g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->widget)), "enable-developer-extras", TRUE,
                 nullptr);
  g_signal_connect(view->widget, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
  g_signal_connect(view->widget, "create", G_CALLBACK(on_create), view.get());
  spell_after_first_load(WEBKIT_WEB_VIEW(view->widget));
  if (options.link_menu)
    g_signal_connect(view->widget, "context-menu", G_CALLBACK(on_context_menu), view.get());
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view->widget);
  paint_theme_background_until_first_load(window.window, web_view);
  std::optional<LoadWatcher::Connecting> connecting;
  if (!options.setup_page.empty() && !options.bounds) {
    connecting =
        LoadWatcher::Connecting{GTK_OVERLAY(window.overlay), options.setup_page, &reader_texts(languages_)};
  }
  view->loads = std::make_unique<LoadWatcher>(
      web_view, LoadWatcher::Options{options.builtin_error_page, options.answer_timeout, options.page_shown,
                                     options.own_address, std::move(connecting)});
  view->keys = std::make_unique<ReaderKeys>(
      web_view, ReaderKeys::Options{options.reader_keys, options.history_keys}, zoom_, *view->loads);
  watch_reader_tools(*view);
  if (options.bounds) {
    gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), view->widget);
  } else {
    gtk_container_add(GTK_CONTAINER(window.overlay), view->widget);
  }
  gtk_widget_show(view->widget);
  // The view that fills the window takes the keyboard: a page that focuses a field on load (the
  // setup page) gets what the user types without a click into it first.
  if (!options.bounds) gtk_widget_grab_focus(view->widget);
  const std::string bounds_in = view->bounds_in;
  views_[options.label] = std::move(view);
  webkit_web_view_load_uri(web_view, options.url.c_str());
  if (auto measured = views_.find(bounds_in); measured != views_.end()) watch_css_scale(*measured->second);
  return {};
}

bool GtkToolkit::has_view(const std::string& label) const {
  QEN_LOOP_ONLY();
  auto it = views_.find(label);
  return it != views_.end() && it->second->made;
}

Status GtkToolkit::navigate(const std::string& view_label, const std::string& url) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* view, view_or_fail(view_label));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view->widget), url.c_str());
  return {};
}

Result<std::string> GtkToolkit::view_url(const std::string& view_label) const {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* view, view_or_fail(view_label));
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view->widget));
  return std::string(uri ? uri : "");
}

Status GtkToolkit::set_view_bounds(const std::string& view_label, const Bounds& bounds) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* view, view_or_fail(view_label));
  if (!view->bounds) return fail("the view " + view_label + " fills its window");
  view->bounds = bounds;
  gtk_widget_queue_resize(view->widget);
  return {};
}

Status GtkToolkit::show_view(const std::string& view_label) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* view, view_or_fail(view_label));
  gtk_widget_show(view->widget);
  return {};
}

Status GtkToolkit::hide_view(const std::string& view_label) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* view, view_or_fail(view_label));
  gtk_widget_hide(view->widget);
  return {};
}

Status GtkToolkit::close_view(const std::string& view_label) {
  QEN_LOOP_ONLY();
  QEN_TRY_ASSIGN(auto* view, view_or_fail(view_label));
  GtkWidget* widget = view->widget;
  detach_view(*view);
  views_.erase(view_label);
  gtk_widget_destroy(widget);
  return {};
}

void GtkToolkit::detach_view(View& view) {
  view.loads->detach();
  view.keys->detach();
  forget_reader_tools(view);
  g_signal_handlers_disconnect_by_data(view.widget, &view);
}

Result<GtkToolkit::View*> GtkToolkit::view_or_fail(const std::string& label) const {
  auto it = views_.find(label);
  if (it == views_.end() || !it->second->made) return fail("no view labelled " + label);
  return it->second.get();
}

GtkToolkit::View* GtkToolkit::find_view(WebKitWebView* web_view) {
  if (!web_view) return nullptr;
  for (auto& [label, view] : views_) {
    if (view->widget == GTK_WIDGET(web_view)) return view.get();
  }
  return nullptr;
}

gboolean GtkToolkit::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                       gpointer data) {
  auto* toolkit = static_cast<GtkToolkit*>(data);
  for (auto& [label, view] : toolkit->views_) {
    if (view->widget != child || !view->bounds) continue;
    const double scale = view->bounds_in.empty() ? 1.0 : toolkit->css_scale_of(view->bounds_in);
    // The edges are rounded, not the size, so that views placed edge to edge stay so.
    const long left = std::lround(view->bounds->x * scale);
    const long top = std::lround(view->bounds->y * scale);
    const long right = std::lround((view->bounds->x + view->bounds->width) * scale);
    const long bottom = std::lround((view->bounds->y + view->bounds->height) * scale);
    allocation->x = static_cast<int>(left);
    allocation->y = static_cast<int>(top);
    allocation->width = std::max(1, static_cast<int>(right - left));
    allocation->height = std::max(1, static_cast<int>(bottom - top));
    return TRUE;
  }
  return FALSE;
}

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

namespace {

// The engine's items that the reader's replace: "Open Link" loads the link in the view whatever its
// site (a plain navigation of the view, with no click the page saw), the "in New Window" ones go
// down the new-window path under a label that promises a window, and "Copy Link Location" comes
// back under the reader's own label.
bool is_replaced(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

// What the menu's "Open Link in Browser" needs when the user picks it, if its view is still there.
struct LinkOutside {
  GtkToolkit* toolkit;
  std::string label;
  GtkWidget* widget;
  std::string url;
};

// Separators left at either end or doubled once items are gone.
void tidy_separators(WebKitContextMenu* menu) {
  bool after_item = false;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && !after_item) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_item = !separator;
    }
  }
  g_list_free(items);
  if (WebKitContextMenuItem* last = webkit_context_menu_last(menu);
      last && webkit_context_menu_item_is_separator(last))
    webkit_context_menu_remove(menu, last);
}

}  // namespace

// A link's menu says where the link goes and never loads another site in the view: the engine's
// items that open a target are replaced by the reader's, which the view's policy chooses.
gboolean GtkToolkit::on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult* hit, gpointer data) {
  auto* view = static_cast<View*>(data);
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (is_replaced(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  tidy_separators(menu);
  const char* link =
      webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  if (!link || !*link) return FALSE;
  const char* shown = webkit_web_view_get_uri(web_view);
  const LinkMenuOffer offer = view->link_menu.offer(LinkClick{link, shown ? shown : ""});
  const ReaderTexts& texts = reader_texts(view->toolkit->languages_);
  std::vector<WebKitContextMenuItem*> added;
  if (offer.open_in_view)
    added.push_back(webkit_context_menu_item_new_from_stock_action_with_label(
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, texts.open_link.c_str()));
  if (offer.open_outside) {
    GSimpleAction* action = g_simple_action_new("open-link-outside", nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer user) {
          auto* target = static_cast<LinkOutside*>(user);
          auto found = target->toolkit->views_.find(target->label);
          if (found == target->toolkit->views_.end() || found->second->widget != target->widget) return;
          // The policy may close the view: it runs from a copy.
          LinkMenuPolicy policy = found->second->link_menu;
          if (policy) policy.open_outside(target->url);
        }),
        new LinkOutside{view->toolkit, view->label, view->widget, link},
        [](gpointer user, GClosure*) { delete static_cast<LinkOutside*>(user); },
        static_cast<GConnectFlags>(0));
    const std::string& label = offer.mail ? texts.open_link_in_mail : texts.open_link_in_browser;
    added.push_back(webkit_context_menu_item_new_from_gaction(G_ACTION(action), label.c_str(), nullptr));
    g_object_unref(action);
  }
  added.push_back(webkit_context_menu_item_new_from_stock_action_with_label(
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, texts.copy_link.c_str()));
  if (webkit_context_menu_get_n_items(menu) > 0)
    webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
  for (auto it = added.rbegin(); it != added.rend(); ++it) webkit_context_menu_prepend(menu, *it);
  return FALSE;
}

}  // namespace qen::platform::gtk
