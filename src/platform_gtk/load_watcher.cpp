// The views that show the built-in error page when a top-level load fails, gets no answer, or is
// turned into a blank page.

#include <utility>

#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/page_bridge.hpp"
#include "platform_gtk/scheme_io.hpp"
#include "url/url.hpp"

namespace qen::platform::gtk {
namespace {

// 128 bits from the kernel, as hex: the secret that names one recorded failure.
std::string new_failure_secret() { return random_hex(16); }

// Failures that are no failure of the address: a load replaced by another (the user's or the
// page's next navigation, a stop), a response that became a download or that a policy refused
// (both end the load this way), and a document a plug-in shows itself.
bool is_failure_of_the_address(const GError* error) {
  if (!error) return false;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return false;
  }
  if (g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) return false;
  if (error->domain == WEBKIT_DOWNLOAD_ERROR) return false;
  return true;
}

// The common failures by the error the engine passes on (measured on 2.50): the resolver's error
// for a name that is not found ("Error resolving ...: Name or service not known", or a temporary
// failure without a network), GIO's for a refused connection or a time-out, GIO's TLS errors
// for a certificate or handshake failure ("Unacceptable TLS certificate", "Error performing TLS
// handshake: ..."), the engine's own for a port it blocks. Anything else keeps the engine's text.
LoadFailure::Kind kind_of(const GError* error) {
  using Kind = LoadFailure::Kind;
  if (error->domain == G_RESOLVER_ERROR) {
    return error->code == G_RESOLVER_ERROR_NOT_FOUND || error->code == G_RESOLVER_ERROR_TEMPORARY_FAILURE
               ? Kind::name_not_found
               : Kind::engine;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) return Kind::refused;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Kind::timeout;
  if (error->domain == G_TLS_ERROR) return Kind::tls;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    return Kind::blocked;
  }
  return Kind::engine;
}

}  // namespace

void GtkToolkit::watch_loads(View& view) {
  if (view.builtin_error_page || view.page_shown) {
    g_signal_connect(view.widget, "load-changed", G_CALLBACK(on_load_changed), &view);
  }
  if (!view.builtin_error_page) return;
  // load-failed is emitted for the top-level frame only: a frame's failure keeps the engine's
  // page inside the frame.
  g_signal_connect(view.widget, "load-failed", G_CALLBACK(on_load_failed), &view);
}

void GtkToolkit::stop_answer_timer(View& view) {
  if (view.answer_timer) g_source_remove(view.answer_timer);
  view.answer_timer = 0;
}

void GtkToolkit::show_error_page(View& view, LoadFailure failure) {
  stop_answer_timer(view);
  failure.own = !view.own_address || view.own_address(failure.address);
  // A new secret for every failure: a page that once learnt or guessed one gains nothing later.
  view.failure = RecordedFailure{new_failure_secret(), std::move(failure)};
  // Loading it replaces the failed load; for a load still in flight (a time-out) that ends it as
  // cancelled, which is not shown again.
  const std::string address = error_page_address(k_builtin_origin, view.failure->secret);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.widget), address.c_str());
}

// The error page's one request of its own. Only the view the failure is recorded for, while it
// shows the error page opened for it, and with the secret of that page's address, gets the
// record; anything else gets null, which the page shows as no failure.
void GtkToolkit::serve_failure(WebKitURISchemeRequest* request) {
  View* view = find_view(webkit_uri_scheme_request_get_web_view(request));
  std::string body = "null";
  if (view && view->failure) {
    const char* requested = webkit_uri_scheme_request_get_uri(request);
    const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view->widget));
    auto parsed = url::Url::parse(requested ? requested : "");
    if (parsed && parsed->search() == "?" + view->failure->secret &&
        shows_failure(shown ? shown : "", k_builtin_origin, view->failure->secret)) {
      body = failure_record_json(view->failure->failure);
    }
  }
  SchemeResponse response{200, "application/json", {}, std::move(body)};
  response.headers.emplace_back("cache-control", "no-store");
  response.headers.emplace_back("content-security-policy", config_.builtin_pages_csp);
  response.headers.emplace_back("x-content-type-options", "nosniff");
  finish_request(request, std::move(response));
}

// Measured on 2.50, two ways a load ends in a blank window without any failure: a server that
// accepts the connection and never answers keeps the load pending for good (none after minutes),
// so the time-out is ours; and an address on a port the engine blocks (1, 6000, 5060, ...)
// commits about:blank in its place.
void GtkToolkit::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<View*>(data);
  const char* uri = webkit_web_view_get_uri(web_view);
  const std::string shown = uri ? uri : "";
  if (event == WEBKIT_LOAD_COMMITTED && view->page_shown) {
    // The handler may close the view: it runs from a copy, and the view is not touched after it
    // unless it is still there.
    PageShownHandler shown_handler = view->page_shown;
    GtkToolkit* toolkit = view->toolkit;
    const std::string label = view->label;
    shown_handler(shown);
    auto it = toolkit->views_.find(label);
    if (it == toolkit->views_.end() || it->second.get() != view) return;
  }
  if (!view->builtin_error_page) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      view->pending_address = shown;
      view->toolkit->stop_answer_timer(*view);
      if (view->answer_timeout.count() > 0) {
        view->answer_timer =
            g_timeout_add(static_cast<guint>(view->answer_timeout.count()), on_answer_timeout, view);
      }
      break;
    case WEBKIT_LOAD_REDIRECTED:
      view->pending_address = shown;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      view->toolkit->stop_answer_timer(*view);
      // Whatever the view shows now, its failure is over unless it is that failure's page.
      if (view->failure && !shows_failure(shown, k_builtin_origin, view->failure->secret)) {
        view->failure.reset();
      }
      const std::string pending = std::exchange(view->pending_address, std::string());
      if (shown == "about:blank" && !pending.empty() && pending != shown) {
        view->toolkit->show_error_page(*view, LoadFailure{pending, "", LoadFailure::Kind::blocked});
      }
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      view->toolkit->stop_answer_timer(*view);
      break;
  }
}

gboolean GtkToolkit::on_answer_timeout(gpointer data) {
  auto* view = static_cast<View*>(data);
  view->answer_timer = 0;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view->widget));
  view->toolkit->show_error_page(*view, LoadFailure{uri ? uri : "", "", LoadFailure::Kind::timeout});
  return G_SOURCE_REMOVE;
}

gboolean GtkToolkit::on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* uri, GError* error,
                                    gpointer data) {
  auto* view = static_cast<View*>(data);
  view->toolkit->stop_answer_timer(*view);
  if (!is_failure_of_the_address(error)) return FALSE;
  std::string address = uri ? uri : "";
  // A built-in page never fails to load; should one, the engine's page ends it rather than a loop.
  auto parsed = url::Url::parse(address);
  if (parsed && parsed->tuple_origin() == k_builtin_origin) return FALSE;
  view->toolkit->show_error_page(*view, LoadFailure{std::move(address), error->message, kind_of(error)});
  return TRUE;
}

}  // namespace qen::platform::gtk
