#include "platform/gtk/gtk_toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "platform/gtk/dialog_service.hpp"
#include "platform/gtk/languages.hpp"
#include "platform/gtk/link_opener.hpp"
#include "platform/gtk/paths.hpp"
#include "platform/gtk/scheme_io.hpp"
#include "platform/gtk/web_origin.hpp"
#include "url/url.hpp"

// The built-in pages and the page-side API, compiled in by glib-compile-resources.
extern "C" GResource* qen_get_resource(void);

namespace qen::platform::gtk {
namespace {

constexpr const char* k_resource_root = "/app/tavu/qen";
// The page-side API's internal entry for events; defined non-writable by the bridge script.
constexpr const char* k_dispatch_function = "__qen_dispatch";

std::string lower(std::string text) {
  for (auto& c : text) c = g_ascii_tolower(c);
  return text;
}

std::string content_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  for (const auto& [ending, type] : types) {
    if (path.size() >= ending.size() && path.substr(path.size() - ending.size()) == ending)
      return std::string(type);
  }
  return "application/octet-stream";
}

// Built-in file names are single path segments of plain characters: anything else (dot
// segments, escapes, sub-folders) is simply not one of the pages.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

std::optional<std::string> resource_text(const std::string& path) {
  // Naming the resource keeps its object file, whose constructor registers it, from being left
  // out of the static library's link.
  static GResource* const builtin = qen_get_resource();
  (void)builtin;
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// The page a view shows now, as the permission store judges it.
struct CurrentPage {
  std::string origin;
  bool builtin = false;
  std::optional<url::Url> address;  // unset for the built-in pages

  Caller caller(const std::string& window_label) const {
    return Caller{window_label, builtin, address ? &*address : nullptr};
  }
};

std::optional<CurrentPage> current_page(WebKitWebView* web_view) {
  const char* current = webkit_web_view_get_uri(web_view);
  auto address = current ? url::Url::parse(current) : std::nullopt;
  auto origin = address ? web_origin(*address) : std::nullopt;
  if (!origin) return std::nullopt;
  CurrentPage page;
  page.origin = std::move(*origin);
  page.builtin = page.origin == k_builtin_origin;
  if (!page.builtin) page.address = std::move(address);
  return page;
}

constexpr std::size_t k_listening_pages_per_view = 4;

// The command endpoint is for fetch calls only, never a page of its own.
bool is_endpoint(const std::string& address) {
  auto origin = web_origin(address);
  if (!origin || *origin != k_builtin_origin) return false;
  auto parsed = url::Url::parse(address);
  return parsed && parsed->pathname().starts_with(k_ipc_prefix);
}

SchemeResponse json_answer(int status, const Json& value) {
  SchemeResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = json::write_compact(value);
  response.headers.emplace_back("cache-control", "no-store");
  return response;
}

}  // namespace

GtkToolkit::GtkToolkit() = default;

GtkToolkit::~GtkToolkit() { close_all(); }

Status GtkToolkit::configure(GtkApplication* app, const AppConfig& config) {
  app_ = app;
  tasks_ = std::make_unique<TaskRuntime>();
  config_ = config;
  for (const auto& set : config.permission_sets) permissions_.add(set);
  auto bridge = resource_text(std::string(k_resource_root) + "/js/qen-bridge.js");
  if (!bridge) return fail("the page-side API is missing from the built-in resources");
  bridge_source_ = std::move(*bridge);
  languages_ = user_language_tags();
  if (auto dir = data_dir()) {
    window_states_ = std::make_unique<WindowStateStore>(*dir / config.window_state_file);
  } else {
    return fail(dir.error_text());
  }
  return {};
}

void GtkToolkit::add_scheme(const std::string& scheme, SchemeHandler handler) {
  if (scheme == k_builtin_scheme) return;
  for (auto& [name, existing] : schemes_) {
    if (name == scheme) {
      existing = std::move(handler);
      return;
    }
  }
  schemes_.emplace_back(scheme, std::move(handler));
  if (default_context_) register_scheme_on(default_context_.get(), scheme);
  for (auto& [dir, context] : profile_contexts_) register_scheme_on(context.get(), scheme);
}

void GtkToolkit::close_all() {
  std::vector<GtkWidget*> windows;
  for (auto& [label, window] : windows_) windows.push_back(window->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

void GtkToolkit::shut_down() {
  if (window_states_) window_states_->save_now();
  // Tasks end with the process wherever they are: the runtime's destructor would wait for the
  // running ones (a download, a message box) and hold up the exit, so it is let go instead.
  (void)tasks_.release();
}

// ---- contexts ----

WebKitWebContext* GtkToolkit::context_for(const std::optional<std::filesystem::path>& profile_dir) {
  if (!profile_dir) {
    if (!default_context_) {
      default_context_ = adopt(webkit_web_context_new());
      prepare_context(default_context_.get());
    }
    return default_context_.get();
  }
  auto& context = profile_contexts_[*profile_dir];
  if (!context) {
    std::string data = (*profile_dir / "data").string();
    std::string cache = (*profile_dir / "cache").string();
    GPtr<WebKitWebsiteDataManager> manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    prepare_context(context.get());
  }
  return context.get();
}

// A scheme or a security flag registered on one context is unknown to the others, so every
// context gets the same set.
void GtkToolkit::prepare_context(WebKitWebContext* context) {
  register_scheme_on(context, k_builtin_scheme);
  for (const auto& [scheme, handler] : schemes_) register_scheme_on(context, scheme);
  std::vector<const gchar*> languages;
  for (const auto& tag : languages_) languages.push_back(tag.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, languages.data());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
}

void GtkToolkit::register_scheme_on(WebKitWebContext* context, const std::string& scheme) {
  scheme_entries_.push_back(std::make_unique<SchemeEntry>(SchemeEntry{this, scheme}));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         scheme_entries_.back().get(), nullptr);
  // Secure: pages on https may fetch it without a mixed-content block. CORS-enabled: the server's
  // pages reach the command endpoint on the built-in origin with a cross-origin fetch.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// ---- windows ----

Status GtkToolkit::create_window(const WindowOptions& options) {
  if (!app_) return fail("the application is not built");
  if (windows_.count(options.label)) return fail("a window labelled " + options.label + " exists");
  auto window = std::make_unique<Window>();
  window->label = options.label;
  window->window = gtk_application_window_new(app_);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, options.title.c_str());
  if (options.inner_size.width > 0 && options.inner_size.height > 0) {
    gtk_window_set_default_size(gtk_window, options.inner_size.width, options.inner_size.height);
  }
  if (options.min_inner_size.width > 0 || options.min_inner_size.height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_inner_size.width;
    geometry.min_height = options.min_inner_size.height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  window->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window->window), window->overlay);
  g_signal_connect(window->overlay, "get-child-position", G_CALLBACK(on_child_position), this);
  g_signal_connect(window->window, "destroy", G_CALLBACK(on_window_destroy), this);
  if (window_states_) window_states_->restore(options.label, gtk_window);
  gtk_widget_show_all(window->window);
  if (window_states_) window_states_->track(options.label, gtk_window);
  windows_[options.label] = std::move(window);
  return {};
}

bool GtkToolkit::has_window(const std::string& label) const { return windows_.count(label) > 0; }

Result<Size> GtkToolkit::window_inner_size(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + label);
  Size size;
  gtk_window_get_size(GTK_WINDOW(it->second->window), &size.width, &size.height);
  return size;
}

Status GtkToolkit::unminimize_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + label);
  gtk_window_deiconify(GTK_WINDOW(it->second->window));
  return {};
}

Status GtkToolkit::focus_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail("no window labelled " + label);
  gtk_window_present(GTK_WINDOW(it->second->window));
  return {};
}

void GtkToolkit::on_window_destroy(GtkWidget* widget, gpointer data) {
  // Runs before GTK destroys the window's children: the views are detached while still alive.
  static_cast<GtkToolkit*>(data)->forget_window(widget);
}

void GtkToolkit::forget_window(GtkWidget* widget) {
  std::string label;
  for (auto& [name, window] : windows_) {
    if (window->window == widget) label = name;
  }
  if (label.empty()) return;
  for (auto it = views_.begin(); it != views_.end();) {
    if (it->second->window_label == label) {
      detach_view(*it->second);
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
  windows_.erase(label);
  // The main window's end is the program's end, whatever else is open.
  if (label == "main" && app_) g_application_quit(G_APPLICATION(app_));
}

// ---- views ----

Status GtkToolkit::create_view(const std::string& window_label, const ViewOptions& options) {
  auto it = windows_.find(window_label);
  if (it == windows_.end()) return fail("no window labelled " + window_label);
  if (views_.count(options.label)) return fail("a view labelled " + options.label + " exists");
  Window& window = *it->second;
  if (!options.bounds && gtk_bin_get_child(GTK_BIN(window.overlay))) {
    return fail("the window " + window_label + " already has a view that fills it");
  }
  WebKitWebContext* context = context_for(options.profile_dir);

  GPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(bridge_source_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  auto view = std::make_unique<View>();
  view->toolkit = this;
  view->label = options.label;
  view->window_label = window_label;
  view->bounds = options.bounds;
  view->navigation_policy = options.navigation_policy;
  view->new_window = options.new_window;
  view->download = options.download;
  view->widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content.get(), nullptr));
  // Without this the engine drops some of a script's window.open calls before any hook sees them;
  // with it every request reaches on_create, which decides by the user's gesture itself.
  g_object_set(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->widget)),
               "javascript-can-open-windows-automatically", TRUE, nullptr);
  g_signal_connect(view->widget, "decide-policy", G_CALLBACK(on_decide_policy), view.get());
  g_signal_connect(view->widget, "create", G_CALLBACK(on_create), view.get());
  if (options.bounds) {
    gtk_overlay_add_overlay(GTK_OVERLAY(window.overlay), view->widget);
  } else {
    gtk_container_add(GTK_CONTAINER(window.overlay), view->widget);
  }
  gtk_widget_show(view->widget);
  // The view that fills the window takes the keyboard: a page that focuses a field on load (the
  // setup page) gets what the user types without a click into it first.
  if (!options.bounds) gtk_widget_grab_focus(view->widget);
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(view->widget);
  views_[options.label] = std::move(view);
  webkit_web_view_load_uri(web_view, options.url.c_str());
  return {};
}

bool GtkToolkit::has_view(const std::string& label) const { return views_.count(label) > 0; }

Status GtkToolkit::navigate(const std::string& view_label, const std::string& url) {
  auto it = views_.find(view_label);
  if (it == views_.end()) return fail("no view labelled " + view_label);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(it->second->widget), url.c_str());
  return {};
}

Result<std::string> GtkToolkit::view_url(const std::string& view_label) const {
  auto it = views_.find(view_label);
  if (it == views_.end()) return fail("no view labelled " + view_label);
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(it->second->widget));
  return std::string(uri ? uri : "");
}

Status GtkToolkit::set_view_bounds(const std::string& view_label, const Bounds& bounds) {
  auto it = views_.find(view_label);
  if (it == views_.end()) return fail("no view labelled " + view_label);
  if (!it->second->bounds) return fail("the view " + view_label + " fills its window");
  it->second->bounds = bounds;
  gtk_widget_queue_resize(it->second->widget);
  return {};
}

Status GtkToolkit::show_view(const std::string& view_label) {
  auto it = views_.find(view_label);
  if (it == views_.end()) return fail("no view labelled " + view_label);
  gtk_widget_show(it->second->widget);
  return {};
}

Status GtkToolkit::hide_view(const std::string& view_label) {
  auto it = views_.find(view_label);
  if (it == views_.end()) return fail("no view labelled " + view_label);
  gtk_widget_hide(it->second->widget);
  return {};
}

Status GtkToolkit::close_view(const std::string& view_label) {
  auto it = views_.find(view_label);
  if (it == views_.end()) return fail("no view labelled " + view_label);
  GtkWidget* widget = it->second->widget;
  detach_view(*it->second);
  views_.erase(it);
  gtk_widget_destroy(widget);
  return {};
}

void GtkToolkit::detach_view(View& view) { g_signal_handlers_disconnect_by_data(view.widget, &view); }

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
    allocation->x = static_cast<int>(std::lround(view->bounds->x));
    allocation->y = static_cast<int>(std::lround(view->bounds->y));
    allocation->width = std::max(1, static_cast<int>(std::lround(view->bounds->width)));
    allocation->height = std::max(1, static_cast<int>(std::lround(view->bounds->height)));
    return TRUE;
  }
  return FALSE;
}

// ---- view signals ----

gboolean GtkToolkit::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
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
  if (is_endpoint(address) || (view->navigation_policy && !view->navigation_policy(address))) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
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

void GtkToolkit::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

gboolean GtkToolkit::on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* toolkit = static_cast<GtkToolkit*>(data);
  View* view = toolkit->find_view(webkit_download_get_web_view(download));
  if (!view || !view->download) return FALSE;
  auto destination = view->download(suggested ? suggested : "");
  if (!destination) return FALSE;
  // Since 2.40 the 4.1 API takes a local path here, no longer a file:// URI.
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

// ---- schemes ----

void GtkToolkit::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  entry->toolkit->handle_scheme_request(entry->scheme, request);
}

void GtkToolkit::handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  if (scheme == k_builtin_scheme) {
    auto origin = web_origin(webkit_uri_scheme_request_get_uri(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view path_view = path ? path : "";
    if (origin && *origin == k_builtin_origin && path_view.rfind(k_ipc_prefix, 0) == 0) {
      std::string escaped(path_view.substr(std::string_view(k_ipc_prefix).size()));
      handle_call(request, take_string(g_uri_unescape_string(escaped.c_str(), nullptr)));
    } else {
      serve_builtin(request);
    }
    return;
  }
  for (const auto& [name, handler] : schemes_) {
    if (name != scheme) continue;
    View* view = find_view(webkit_uri_scheme_request_get_web_view(request));
    handler(read_request(request, view ? view->label : ""), make_responder(request));
    return;
  }
  SchemeResponse missing;
  missing.status = 404;
  finish_request(request, std::move(missing));
}

void GtkToolkit::serve_builtin(WebKitURISchemeRequest* request) {
  SchemeResponse response;
  response.headers.emplace_back("content-security-policy", config_.builtin_pages_csp);
  response.headers.emplace_back("x-content-type-options", "nosniff");
  auto origin = web_origin(webkit_uri_scheme_request_get_uri(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path && *path == '/' ? std::string(path + 1) : std::string();
  if (name.empty()) name = "index.html";
  std::optional<std::string> text;
  if (origin && *origin == k_builtin_origin && is_plain_file_name(name)) {
    text = resource_text(std::string(k_resource_root) + "/setup/" + name);
  }
  if (!text) {
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "not found";
  } else {
    response.content_type = content_type_for(name);
    response.body = std::move(*text);
  }
  finish_request(request, std::move(response));
}

// Who is calling is decided by the request's Origin header, which the engine sets and page script
// cannot forge, checked against the calling view's current address. The address alone cannot tell:
// for a load the program starts (webkit_web_view_load_uri) it names the new address at once, while
// the old page is still the committed document and can still call (for a load a page starts it
// keeps naming the old page until the new one commits). The header alone cannot either (a
// cross-origin frame of the page sends its own).
// Measured on 2.50: a POST from an http://127.0.0.1:<port> page to the endpoint carries
// "Origin: http://127.0.0.1:<port>" (and no preflight is sent); a POST from a qen://localhost page,
// same-origin with the endpoint, carries no Origin header at all. A missing Origin therefore
// stands for the built-in origin, and is accepted only while the view is on the built-in origin.
// A form posted to the endpoint arrives with the page's Origin while the view still shows the
// page, so it would pass for a call and its answer would replace the page: navigations to the
// endpoint are refused in decide-policy.
void GtkToolkit::handle_call(WebKitURISchemeRequest* request, const std::string& command) {
  View* view = find_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest incoming = read_request(request, view ? view->label : "");
  auto origin = find_header(incoming.headers, "origin");
  SchemeResponder responder = make_responder(request);
  auto answer = [origin, responder](SchemeResponse response) {
    if (origin) response.headers.emplace_back("access-control-allow-origin", *origin);
    responder(std::move(response));
  };

  if (incoming.method == "OPTIONS") {
    SchemeResponse preflight;
    preflight.status = 204;
    preflight.headers.emplace_back("access-control-allow-methods", "POST");
    if (auto wanted = find_header(incoming.headers, "access-control-request-headers")) {
      preflight.headers.emplace_back("access-control-allow-headers", *wanted);
    }
    preflight.headers.emplace_back("access-control-max-age", "600");
    answer(std::move(preflight));
    return;
  }
  if (incoming.method != "POST") {
    answer(json_answer(405, Json("commands are called with POST")));
    return;
  }

  const std::string refused = std::string(k_refused_prefix) + command;
  auto shown = view ? current_page(WEBKIT_WEB_VIEW(view->widget)) : std::nullopt;
  const std::string caller_origin = origin ? *origin : std::string(k_builtin_origin);
  if (!shown || shown->origin != caller_origin) {
    answer(json_answer(403, Json(refused)));
    return;
  }
  const Caller caller = shown->caller(view->window_label);
  if (!permissions_.allows(command, caller)) {
    // A name that no set of the store knows is no command at all: it gets the not-found error,
    // so that a misspelt name ("server-info") reads as such and not as a refusal.
    const bool known = permissions_.knows(command);
    answer(json_answer(known ? 403 : 404, Json(known ? refused : std::string(k_not_found_prefix) + command)));
    return;
  }

  CommandCall call;
  call.name = command;
  auto type = find_header(incoming.headers, "content-type");
  if (type && lower(*type).rfind("application/json", 0) == 0) {
    auto parsed = json::parse_strict(incoming.body);
    if (!parsed) {
      answer(json_answer(400, Json("invalid arguments: " + parsed.error_text())));
      return;
    }
    if (!parsed->is_object()) {
      answer(json_answer(400, Json(std::string("invalid arguments: expected an object"))));
      return;
    }
    call.arguments = std::move(*parsed);
  } else {
    call.body = std::move(incoming.body);
  }

  if (command == k_listen_command || command == k_unlisten_command) {
    const Json* args = call.arguments ? &*call.arguments : nullptr;
    if (!args || !args->contains("event") || !(*args)["event"].is_string() || !args->contains("id") ||
        !(*args)["id"].is_number() || !args->contains("page") || !(*args)["page"].is_string()) {
      answer(json_answer(400, Json(command + ": expected event (string), id (number) and page (string)")));
      return;
    }
    auto event = (*args)["event"].get<std::string>();
    auto id = (*args)["id"].get<double>();
    auto page_name = (*args)["page"].get<std::string>();
    auto& pages = view->pages;
    auto entry = std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.page == page_name; });
    if (command == k_listen_command) {
      if (entry == pages.end()) {
        if (pages.size() == k_listening_pages_per_view) pages.erase(pages.begin());
        pages.push_back({page_name, {}});
        entry = std::prev(pages.end());
      }
      entry->events[event].insert(id);
    } else if (entry != pages.end()) {
      if (auto found = entry->events.find(event); found != entry->events.end()) {
        found->second.erase(id);
        if (found->second.empty()) entry->events.erase(found);
      }
    }
    answer(json_answer(200, nullptr));
    return;
  }

  call.headers = std::move(incoming.headers);
  call.view_label = view->label;
  call.window_label = view->window_label;
  Reply reply([answer](CommandResult result) {
    if (result) {
      answer(json_answer(200, result.value()));
    } else {
      answer(json_answer(400, Json(result.error_text())));
    }
  });
  bool handled = command_handler_ && command_handler_(std::move(call), reply);
  if (!handled) reply.error(std::string(k_not_found_prefix) + command);
}

// ---- events ----

void GtkToolkit::emit(const std::string& event, const Json& payload) {
  std::string arguments = json::write_compact(Json(event)) + "," + json::write_compact(payload) + ")";
  post_to_loop([this, event, arguments = std::move(arguments)] {
    for (auto& [label, view] : views_) {
      // The page a view shows now may no longer be the one that listened (the user followed a
      // link elsewhere): an event goes only where listening is still allowed.
      auto shown = current_page(WEBKIT_WEB_VIEW(view->widget));
      if (!shown || !permissions_.allows(k_listen_command, shown->caller(view->window_label))) continue;
      for (const auto& listening : view->pages) {
        auto found = listening.events.find(event);
        if (found == listening.events.end() || found->second.empty()) continue;
        // The page-side API handles it only in the page of that name.
        std::string script = std::string(k_dispatch_function) + "(" +
                             json::write_compact(Json(listening.page)) + "," + arguments;
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->widget), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    }
  });
}

// ---- services ----

Status GtkToolkit::open_uri(const std::string& uri) { return open_with_default_handler(uri); }
bool GtkToolkit::show_message_box(const MessageBox& box) { return show_message_box_blocking(box); }
Result<std::filesystem::path> GtkToolkit::data_dir() const { return app_data_dir(); }
Result<std::filesystem::path> GtkToolkit::local_data_dir() const { return app_local_data_dir(); }
Result<std::filesystem::path> GtkToolkit::downloads_dir() const { return user_downloads_dir(); }

void GtkToolkit::spawn(std::function<void()> task) {
  if (tasks_) tasks_->spawn(std::move(task));
}
void GtkToolkit::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (tasks_) tasks_->spawn_after(delay, std::move(task));
}
void GtkToolkit::run_on_loop(std::function<void()> fn) { post_to_loop(std::move(fn)); }

}  // namespace qen::platform::gtk
