#include "platform_gtk/load_watcher.hpp"

#include <utility>

#include "platform/connecting.hpp"
#include "platform_gtk/builtin_origin.hpp"
#include "platform_gtk/page_bridge.hpp"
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

bool on_builtin_origin(const std::string& address) {
  auto parsed = url::Url::parse(address);
  return parsed && parsed->tuple_origin() == k_builtin_origin;
}

// Leaving a page on the screen for a server that answers at once, the page is not covered for a
// moment: the panel comes when the server has taken this long. At start there is nothing to keep.
constexpr guint k_connecting_delay_ms = 250;

// Whether the page shows something: it has painted content, or it is parsed whole (a page that has
// nothing to paint). Until then the engine shows nothing of it: measured on 2.50, a page whose head
// has come and whose body trickles in, or a small page whose connection stays open, stays blank.
// Asked in the bridge's world, whose built-ins no page can patch, and it only ever resolves.
constexpr const char* k_page_shows = R"JS(return new Promise((resolve) => {
  const shows = () => resolve(true);
  try {
    if (document.readyState !== 'loading') return shows();
    document.addEventListener('DOMContentLoaded', shows, {once: true});
    new PerformanceObserver((list, observer) => {
      if (list.getEntriesByName('first-contentful-paint').length === 0) return;
      observer.disconnect();
      shows();
    }).observe({type: 'paint', buffered: true});
  } catch (e) {
    shows();
  }
});)JS";

// What the answer needs to find its watcher again, if it is still there and the page the same.
struct ShowsCheck {
  std::weak_ptr<int> alive;
  LoadWatcher* watcher;
  unsigned commit;
};

}  // namespace

LoadWatcher::LoadWatcher(WebKitWebView* web_view, Options options)
    : web_view_(web_view), options_(std::move(options)) {
  if (options_.builtin_error_page && options_.connecting && options_.connecting->overlay &&
      options_.connecting->texts) {
    const std::string setup_page = options_.connecting->setup_page;
    panel_ = std::make_unique<ConnectingPanel>(
        options_.connecting->overlay, GTK_WIDGET(web_view_), *options_.connecting->texts,
        ConnectingPanel::Actions{
            [this] {
              // The load below replaces the one in flight, which takes this with it.
              const std::string address = connecting_to_;
              if (!address.empty()) webkit_web_view_load_uri(web_view_, address.c_str());
            },
            [this, setup_page] { webkit_web_view_load_uri(web_view_, setup_page.c_str()); }});
  }
  if (options_.builtin_error_page || options_.page_shown) {
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  }
  if (!options_.builtin_error_page) return;
  // load-failed is emitted for the top-level frame only: a frame's failure keeps the engine's
  // page inside the frame.
  g_signal_connect(web_view_, "load-failed", G_CALLBACK(on_load_failed), this);
}

LoadWatcher::~LoadWatcher() {
  stop_answer_timer();
  if (connecting_timer_) g_source_remove(connecting_timer_);
}

void LoadWatcher::detach() {
  stop_answer_timer();
  if (connecting_timer_) g_source_remove(connecting_timer_);
  connecting_timer_ = 0;
  if (panel_) panel_->hide();
  g_signal_handlers_disconnect_by_data(web_view_, this);
}

void LoadWatcher::stop_answer_timer() {
  if (answer_timer_) g_source_remove(answer_timer_);
  answer_timer_ = 0;
}

bool LoadWatcher::shows_recorded_failure() const {
  const char* shown = webkit_web_view_get_uri(web_view_);
  return failure_ && shows_failure(shown ? shown : "", k_builtin_origin, failure_->secret);
}

std::optional<std::string> LoadWatcher::failure_record(const char* requested) const {
  if (!shows_recorded_failure()) return std::nullopt;
  auto parsed = url::Url::parse(requested ? requested : "");
  if (!parsed || parsed->search() != "?" + failure_->secret) return std::nullopt;
  return failure_record_json(failure_->failure);
}

// Reloading the error page would only show it again: reload means the address that failed.
std::optional<std::string> LoadWatcher::retry() const {
  return shows_recorded_failure() ? retry_address(failure_->failure) : std::nullopt;
}

void LoadWatcher::show_error_page(LoadFailure failure) {
  stop_answer_timer();
  failure.own = !options_.own_address || options_.own_address(failure.address);
  // A new secret for every failure: a page that once learnt or guessed one gains nothing later.
  failure_ = RecordedFailure{new_failure_secret(), std::move(failure)};
  // Loading it replaces the failed load; for a load still in flight (a time-out) that ends it as
  // cancelled, which is not shown again.
  const std::string address = error_page_address(k_builtin_origin, failure_->secret);
  webkit_web_view_load_uri(web_view_, address.c_str());
}

// A load that connects the view to a server (from a built-in page, or at start) shows the panel
// until that server's page shows; a load that replaces it on the way (trying again, a redirect's
// next step) keeps it. A built-in page on its way leaves whatever is shown until it commits.
void LoadWatcher::start_connecting(const std::string& address) {
  if (!panel_ || on_builtin_origin(address)) return;
  if (connecting_to_.empty() && !connects_to_server(address, committed_, k_builtin_origin)) return;
  connecting_to_ = address;
  if (panel_->shown() || committed_.empty()) {
    show_connecting();
  } else if (!connecting_timer_) {
    connecting_timer_ = g_timeout_add(k_connecting_delay_ms, on_connecting_delay, this);
  }
}

// Leaving a page, the user has just acted (Connect, Try again) on a page that no longer changes on
// the screen: the panel takes the keyboard and the mouse. At start there is no page under it, and
// the view keeps them, so that its page has them from its first moment, whenever the engine
// reports that moment.
void LoadWatcher::show_connecting() {
  const bool from_setup_page = shows_page(committed_, options_.connecting->setup_page);
  panel_->show(server_as_named(connecting_to_), from_setup_page, !committed_.empty());
}

gboolean LoadWatcher::on_connecting_delay(gpointer data) {
  auto* watcher = static_cast<LoadWatcher*>(data);
  watcher->connecting_timer_ = 0;
  watcher->show_connecting();
  return G_SOURCE_REMOVE;
}

void LoadWatcher::page_shows() {
  stop_answer_timer();
  if (connecting_timer_) g_source_remove(connecting_timer_);
  connecting_timer_ = 0;
  connecting_to_.clear();
  if (panel_) panel_->hide();
}

void LoadWatcher::wait_until_page_shows() {
  // The page's scripts run from now on, and what the user types is theirs.
  if (panel_) panel_->release_input();
  auto* check = new ShowsCheck{alive_, this, commits_};
  webkit_web_view_call_async_javascript_function(
      web_view_, k_page_shows, -1, nullptr, k_bridge_world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ShowsCheck> asked(static_cast<ShowsCheck*>(data));
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error))
          g_object_unref(value);
        // A failed question counts as an answer: the panel never outstays the page for its sake.
        if (error) g_error_free(error);
        if (asked->alive.expired() || asked->watcher->commits_ != asked->commit) return;
        asked->watcher->page_shows();
      },
      check);
}

// Measured on 2.50, two ways a load ends in a blank window without any failure: a server that
// accepts the connection and never answers keeps the load pending for good (none after minutes),
// so the time-out is ours; and an address on a port the engine blocks (1, 6000, 5060, ...)
// commits about:blank in its place.
void LoadWatcher::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* watcher = static_cast<LoadWatcher*>(data);
  const char* uri = webkit_web_view_get_uri(web_view);
  const std::string shown = uri ? uri : "";
  if (event == WEBKIT_LOAD_COMMITTED && watcher->options_.page_shown) {
    // The handler may close the view: it runs from a copy, and the watcher is not touched after
    // it unless it is still there.
    PageShownHandler shown_handler = watcher->options_.page_shown;
    std::weak_ptr<int> alive = watcher->alive_;
    shown_handler(shown);
    if (alive.expired()) return;
  }
  if (!watcher->options_.builtin_error_page) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      watcher->pending_address_ = shown;
      watcher->stop_answer_timer();
      if (watcher->options_.answer_timeout.count() > 0) {
        watcher->answer_timer_ = g_timeout_add(static_cast<guint>(watcher->options_.answer_timeout.count()),
                                               on_answer_timeout, watcher);
      }
      watcher->start_connecting(shown);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      watcher->pending_address_ = shown;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      watcher->committed_ = shown;
      ++watcher->commits_;
      // Whatever the view shows now, its failure is over unless it is that failure's page.
      if (watcher->failure_ && !shows_failure(shown, k_builtin_origin, watcher->failure_->secret)) {
        watcher->failure_.reset();
      }
      const std::string pending = std::exchange(watcher->pending_address_, std::string());
      if (shown == "about:blank" && !pending.empty() && pending != shown) {
        watcher->show_error_page(LoadFailure{pending, "", LoadFailure::Kind::blocked});
      } else if (on_builtin_origin(shown)) {
        watcher->page_shows();
      } else {
        watcher->wait_until_page_shows();
      }
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      watcher->stop_answer_timer();
      // Unless another load has taken this one's place, the page is as shown as it gets.
      if (!webkit_web_view_is_loading(web_view)) watcher->page_shows();
      break;
  }
}

gboolean LoadWatcher::on_answer_timeout(gpointer data) {
  auto* watcher = static_cast<LoadWatcher*>(data);
  watcher->answer_timer_ = 0;
  const char* uri = webkit_web_view_get_uri(watcher->web_view_);
  watcher->show_error_page(LoadFailure{uri ? uri : "", "", LoadFailure::Kind::timeout});
  return G_SOURCE_REMOVE;
}

gboolean LoadWatcher::on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* uri, GError* error,
                                     gpointer data) {
  auto* watcher = static_cast<LoadWatcher*>(data);
  watcher->stop_answer_timer();
  if (!is_failure_of_the_address(error)) return FALSE;
  std::string address = uri ? uri : "";
  // A built-in page never fails to load; should one, the engine's page ends it rather than a loop.
  auto parsed = url::Url::parse(address);
  if (parsed && parsed->tuple_origin() == k_builtin_origin) return FALSE;
  watcher->show_error_page(LoadFailure{std::move(address), error->message, kind_of(error)});
  return TRUE;
}

}  // namespace qen::platform::gtk
