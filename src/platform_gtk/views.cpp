// Views by label: their creation and the operations on them (their policies in view_policies.cpp,
// their link menu in link_menu.cpp, their downloads in downloads.cpp).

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

}  // namespace qen::platform::gtk
