// Web contexts and the private schemes registered on each, with one trampoline per scheme.

#include "platform/languages.hpp"
#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/languages.hpp"
#include "platform_gtk/scheme_io.hpp"
#include "url/url.hpp"

namespace qen::platform::gtk {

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

namespace {

// The languages prepare_context leaves on a context for its spell checking, until a page loads.
constexpr const char* k_spelling_pending = "qen-spelling-pending";

// One release in flight: whichever comes first, the context's end or the bound, answers it.
struct ProfileRelease {
  WebKitWebContext* context;
  std::function<void()> released;
  guint bound = 0;
};

// The engine ends a context's own network process when the context goes; nothing of the folder is
// written after that. A context that some part of the engine keeps alive longer must not keep the
// caller waiting for ever, so the wait has a bound well beyond the usual end (a few milliseconds).
constexpr guint k_release_bound_seconds = 10;

void on_context_finalized(gpointer data, GObject*) {
  auto* release = static_cast<ProfileRelease*>(data);
  if (release->bound != 0) g_source_remove(release->bound);
  auto released = std::move(release->released);
  delete release;
  released();
}

gboolean on_release_bound(gpointer data) {
  auto* release = static_cast<ProfileRelease*>(data);
  g_object_weak_unref(G_OBJECT(release->context), on_context_finalized, release);
  auto released = std::move(release->released);
  delete release;
  released();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkToolkit::release_profile(const std::filesystem::path& profile_dir, std::function<void()> released) {
  QEN_LOOP_ONLY();
  auto it = profile_contexts_.find(profile_dir);
  if (it == profile_contexts_.end()) {
    released();
    return;
  }
  auto* release = new ProfileRelease{it->second.get(), std::move(released)};
  g_object_weak_ref(G_OBJECT(release->context), on_context_finalized, release);
  release->bound = g_timeout_add_seconds(k_release_bound_seconds, on_release_bound, release);
  // Dropping the last reference of ours: the context ends with its last view, perhaps right here.
  profile_contexts_.erase(it);
}

// A scheme or a security flag registered on one context is unknown to the others, so every
// context gets the same set.
void GtkToolkit::prepare_context(WebKitWebContext* context) {
  // Before anything could start a web process of the context.
  sandbox_.apply(context);
  register_scheme_on(context, k_builtin_scheme);
  for (const auto& [scheme, handler] : schemes_) register_scheme_on(context, scheme);
  std::vector<const gchar*> languages;
  for (const auto& tag : languages_) languages.push_back(tag.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, languages.data());
  // Text fields are spell-checked in the preferred languages that have a dictionary; the engine's
  // context menu then offers its suggestions. The engine loads the dictionaries in this process,
  // on the loop, when they are set (50 to 70 ms for German and English on a busy machine), and a
  // loop held up then holds up the first page: they are set once the first page of the context
  // has loaded (spell_after_first_load).
  g_object_set_data_full(G_OBJECT(context), k_spelling_pending, new std::vector<std::string>(languages_),
                         [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notifications),
                   this);
}

void GtkToolkit::spell_after_first_load(WebKitWebView* web_view) {
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_for_spelling), nullptr);
}

// A failed load ends with a finished one too.
void GtkToolkit::on_load_for_spelling(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(on_load_for_spelling), nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(web_view);
  // The first view of the context to get here sets them; the others find nothing left.
  std::unique_ptr<std::vector<std::string>> languages(
      static_cast<std::vector<std::string>*>(g_object_steal_data(G_OBJECT(context), k_spelling_pending)));
  if (!languages) return;
  const std::vector<std::string> dictionaries = spelling_dictionaries(*languages, installed_dictionaries());
  if (dictionaries.empty()) return;
  std::vector<const gchar*> names;
  for (const auto& name : dictionaries) names.push_back(name.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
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

void GtkToolkit::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  entry->toolkit->handle_scheme_request(entry->scheme, request);
}

void GtkToolkit::handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  if (scheme == k_builtin_scheme) {
    // The engine hands over its canonical form of the address: one that starts with the built-in
    // origin and a '/' is of that origin (no user, no port), so the common case needs no parse.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view address = uri ? uri : "";
    std::string_view own(k_builtin_origin);
    std::string_view path_view;
    if (address.starts_with(own) && address.substr(own.size()).starts_with('/')) {
      path_view = address.substr(own.size());
      path_view = path_view.substr(0, path_view.find_first_of("?#"));
    } else {
      auto parsed = url::Url::parse(address);
      if (!parsed || parsed->tuple_origin() != k_builtin_origin) {
        finish_request(request, not_found_response());
        return;
      }
      const char* path = webkit_uri_scheme_request_get_path(request);
      path_view = path ? path : "";
    }
    if (path_view.starts_with(k_ipc_prefix)) {
      std::string_view escaped = path_view.substr(std::string_view(k_ipc_prefix).size());
      if (escaped.find('%') == std::string_view::npos) {
        handle_call(request, std::string(escaped));
      } else {
        handle_call(request, take_string(g_uri_unescape_string(std::string(escaped).c_str(), nullptr)));
      }
    } else {
      serve_builtin(request);
    }
    return;
  }
  for (const auto& [name, handler] : schemes_) {
    if (name != scheme) continue;
    View* view = find_view(webkit_uri_scheme_request_get_web_view(request));
    // The areas' schemes serve documents: their requests' bodies are never read, since any page
    // may send one of a kind the engine crashes on when asked for it.
    handler(read_request_head(request, view ? view->label : ""), make_responder(request));
    return;
  }
  finish_request(request, not_found_response());
}

}  // namespace qen::platform::gtk
