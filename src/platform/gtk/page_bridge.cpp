#include "platform/gtk/page_bridge.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/gtk/gtk_toolkit.hpp"
#include "platform/gtk/scheme_io.hpp"

namespace qen::platform::gtk {
namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = g_ascii_tolower(c);
  return text;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without the kernel's randomness there is no secret to prove anything with.
    if (n <= 0) g_error("no random bytes for the page bridge's secret");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Compared without an early exit, so the time of a refusal says nothing of the secret.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<CurrentPage> current_page(WebKitWebView* web_view) {
  const char* current = webkit_web_view_get_uri(web_view);
  auto address = current ? url::Url::parse(current) : std::nullopt;
  auto origin = address ? address->tuple_origin() : std::nullopt;
  if (!origin) return std::nullopt;
  CurrentPage page;
  page.origin = std::move(*origin);
  page.builtin = page.origin == k_builtin_origin;
  if (!page.builtin) page.address = std::move(address);
  return page;
}

bool is_endpoint(std::string_view address) {
  auto parsed = url::Url::parse(address);
  return parsed && parsed->tuple_origin() == k_builtin_origin && parsed->pathname().starts_with(k_ipc_prefix);
}

BridgeTokens new_bridge_tokens() { return BridgeTokens{random_hex(16), random_hex(16)}; }

std::string bridge_source_with(std::string source, const std::string& token) {
  if (auto at = source.find(k_bridge_token_marker); at != std::string::npos) {
    source.replace(at, k_bridge_token_marker.size(), token);
  }
  return source;
}

// Who is calling is decided by the request's Origin header, which the engine sets and page script
// cannot forge, checked against the calling view's current address, and by the page-side API's
// secret. Measured on 2.50:
// - A POST from an http page carries "Origin: <its origin>" (no preflight is sent even for a
//   custom header); a POST from a qen://localhost page, same-origin with the endpoint, carries no
//   Origin at all, and neither does any fetch in 'no-cors' mode, which also cannot carry a header
//   of ours. So a missing Origin says nothing by itself.
// - The view's address alone cannot tell either: it names the new address at once for a load the
//   program starts and for a redirect of one a page started (a 302 to qen://localhost/...), while
//   the old document still runs and can still call.
// - The engine hands a cross-origin page the body of a built-in page through a synchronous
//   XMLHttpRequest, CORS or not: a secret written into a built-in page's text would leak, so it
//   lives only in the copy of the page-side API that the engine injects into qen://localhost
//   documents alone.
// A call without the secret (any request the page-side API did not make: a 'no-cors' flood, a
// frame's raw fetch, a page's own Blob upload) is refused before its body is read, which the
// engine cannot do safely for Blob- or File-backed bodies. A call with Origin must name the origin
// the view shows; a call without must carry the built-in pages' secret while the view shows one.
std::optional<Caller> caller_from_head(const Headers& headers, const std::optional<CurrentPage>& shown,
                                       const std::string& window_label, const BridgeTokens& tokens) {
  auto secret = find_header(headers, k_bridge_header);
  if (!secret || !shown) return std::nullopt;
  auto origin = find_header(headers, "origin");
  if (same_secret(*secret, tokens.builtin)) {
    if (!shown->builtin || (origin && *origin != k_builtin_origin)) return std::nullopt;
  } else if (same_secret(*secret, tokens.page)) {
    if (!origin || *origin != shown->origin || shown->builtin) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return shown->caller(window_label);
}

Result<CommandCall> decode_call(const std::string& command, Headers headers, std::string body) {
  CommandCall call;
  call.name = command;
  auto type = find_header(headers, "content-type");
  if (type && lower(*type).starts_with("application/json")) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return fail("invalid arguments: " + parsed.error_text());
    if (!parsed->is_object()) return fail("invalid arguments: expected an object");
    call.arguments = std::move(*parsed);
  } else {
    call.body = std::move(body);
  }
  call.headers = std::move(headers);
  return call;
}

SchemeResponse json_answer(int status, const Json& value) {
  SchemeResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = json::write_compact(value);
  response.headers.emplace_back("cache-control", "no-store");
  return response;
}

SchemeResponse command_not_found(const std::string& command) {
  return json_answer(not_found_response().status, Json(std::string(k_not_found_prefix) + command));
}

SchemeResponse preflight_answer(const Headers& headers) {
  SchemeResponse preflight;
  preflight.status = 204;
  preflight.headers.emplace_back("access-control-allow-methods", "POST");
  if (auto wanted = find_header(headers, "access-control-request-headers")) {
    preflight.headers.emplace_back("access-control-allow-headers", *wanted);
  }
  preflight.headers.emplace_back("access-control-max-age", "600");
  return preflight;
}

// A form posted to the endpoint arrives with the page's Origin while the view still shows the
// page, so it would pass for a call and its answer would replace the page: navigations to the
// endpoint are refused in decide-policy.
void GtkToolkit::handle_call(WebKitURISchemeRequest* request, const std::string& command) {
  View* view = find_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest head = read_request_head(request, view ? view->label : "");
  const auto origin = find_header(head.headers, "origin");
  SchemeResponder answer = [origin, responder = make_responder(request)](SchemeResponse response) {
    if (origin) response.headers.emplace_back("access-control-allow-origin", *origin);
    responder(std::move(response));
  };
  const std::string refused = std::string(k_refused_prefix) + command;

  if (head.method == "OPTIONS") return answer(preflight_answer(head.headers));
  if (head.method != "POST") return answer(json_answer(405, Json("commands are called with POST")));
  auto caller = view ? caller_from_head(head.headers, current_page(WEBKIT_WEB_VIEW(view->widget)),
                                        view->window_label, BridgeTokens{builtin_token_, page_token_})
                     : std::nullopt;
  if (!caller) return answer(json_answer(403, Json(refused)));
  if (!permissions_.allows(command, *caller)) {
    // A name that no set of the store knows is no command at all: it gets the not-found error,
    // so that a misspelt name ("server-info") reads as such and not as a refusal.
    return answer(permissions_.knows(command) ? json_answer(403, Json(refused)) : command_not_found(command));
  }
  auto call = decode_call(command, std::move(head.headers), read_request_body(request));
  if (!call) return answer(json_answer(400, Json(call.error_text())));
  run_call(*view, std::move(*call), answer);
}

void GtkToolkit::run_call(View& view, CommandCall call, const SchemeResponder& answer) {
  if (call.name == k_listen_command || call.name == k_unlisten_command) {
    auto applied = view.listeners.apply(call.name, call.arguments ? &*call.arguments : nullptr);
    answer(applied ? json_answer(200, nullptr) : json_answer(400, Json(applied.error_text())));
    return;
  }
  call.view_label = view.label;
  call.window_label = view.window_label;
  const std::string name = call.name;
  Reply reply([answer](CommandResult result) {
    answer(result ? json_answer(200, result.value()) : json_answer(400, Json(result.error_text())));
  });
  // The handler may close the view: nothing of it is touched after this.
  bool handled = command_handler_ && command_handler_(std::move(call), reply);
  // The responder answers once: the reply's own answer for an unsent reply comes too late.
  if (!handled) answer(command_not_found(name));
}

}  // namespace qen::platform::gtk
