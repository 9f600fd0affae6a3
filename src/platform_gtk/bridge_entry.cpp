// The page bridge's entry in the toolkit: a call's way from the engine's request to the command
// handler and back, and the events that go to the pages listening for them.

#include "platform/caller.hpp"
#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/page_bridge.hpp"
#include "platform_gtk/page_events.hpp"
#include "platform_gtk/scheme_io.hpp"

namespace qen::platform::gtk {

// Who is calling is decided from the head alone (caller_from_head), before the body is touched:
// the engine crashes the UI process when asked for a Blob- or File-backed body, which any page can
// send, and nothing of the head tells such a body apart. Measured on 2.50:
// - A POST from an http page carries "Origin: <its origin>"; one from a qen://localhost page,
//   same-origin with the endpoint, carries none, and neither does any fetch in 'no-cors' mode,
//   which also cannot carry a header of ours. So a missing Origin says nothing by itself.
// - The view's address alone cannot tell either: it names the new address at once for a load the
//   program starts and for a redirect of one a page started (a 302 to qen://localhost/...), while
//   the old document still runs and can still call.
// - Anything the page's own world hands the engine is readable by page scripts (a fetch init is
//   read through Object.prototype), so the secret lives only in the trusted half's own world.
// - The engine hands a cross-origin page the body of a built-in page through a synchronous
//   XMLHttpRequest, CORS or not: no secret is written into a built-in page's text.
//
// A form posted to the endpoint arrives with the page's Origin while the view still shows the
// page, so it would pass for a call and its answer would replace the page: navigations to the
// endpoint are refused in decide-policy.
void GtkToolkit::handle_call(WebKitURISchemeRequest* request, const std::string& command) {
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  View* view = find_view(web_view);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Only the few headers the entry needs are read; a command gets the rest on demand.
  auto headers = RequestHeaders::of(request);
  const char* origin = headers->find("Origin");
  auto answer = std::make_shared<PendingAnswer>(request);
  if (origin) answer->add_header("access-control-allow-origin", origin);
  const auto refused = [&command] { return error_answer(403, refused_error(command)); };

  if (g_strcmp0(method, "OPTIONS") == 0) {
    return answer->send(preflight_answer(headers->find("Access-Control-Request-Headers")));
  }
  if (g_strcmp0(method, "POST") != 0)
    return answer->send(
        error_answer(405, fail("commands are called with POST", ErrorKind::invalid_argument)));
  const char* secret = headers->find(k_bridge_header);
  CallHead head{secret ? std::optional<std::string_view>(secret) : std::nullopt,
                origin ? std::optional<std::string_view>(origin) : std::nullopt};
  auto caller =
      view ? caller_from_head(head, view->shown.of(web_view), CallingView{view->window_label, view->label},
                              secrets_, k_builtin_origin)
           : std::nullopt;
  switch (admit(permissions_, command, caller)) {
    case Admission::run:
      break;
    case Admission::refused:
      return answer->send(refused());
    case Admission::not_found:
      return answer->send(command_not_found(command));
  }
  Result<CommandCall> call = CommandCall{};
  if (carries_arguments(headers->find("Content-Type"))) {
    call = decode_call(command, read_request_body(request));
  } else {
    // Raw bytes, a document's perhaps: the command reads them from the engine's own copy, so the
    // program never holds a second copy of the whole (reading 50 MiB into a fresh buffer cost
    // 40 to 90 ms of page faults on the loop's thread, and the buffer as much memory again).
    call->name = command;
    call->body_reader = request_body_reader(request);
  }
  if (!call) return answer->send(error_answer(400, call.error()));
  call->header_source = std::move(headers);
  run_call(*view, std::move(*call), answer);
}

void GtkToolkit::run_call(View& view, CommandCall call, const std::shared_ptr<PendingAnswer>& answer) {
  if (call.name == k_listen_command || call.name == k_unlisten_command) {
    auto applied = view.listeners.apply(call.name, call.arguments ? &*call.arguments : nullptr);
    answer->send(applied ? json_answer(200, nullptr) : error_answer(400, applied.error()));
    return;
  }
  call.view_label = view.label;
  call.window_label = view.window_label;
  const std::string name = call.name;
  Reply reply([answer](const CommandResult& result) { answer->send(reply_answer(result)); });
  // The handler may close the view: nothing of it is touched after this.
  bool handled = command_handler_ && command_handler_(std::move(call), reply);
  // The answer goes once: the reply's own answer for an unsent reply comes too late.
  if (!handled) answer->send(command_not_found(name));
}

void GtkToolkit::emit(const std::string& event, const Json& payload) {
  post_to_loop([this, event, payload] {
    for (auto& [label, view] : views_) {
      // The page a view shows now may no longer be the one that listened (the user followed a
      // link elsewhere): an event goes only where listening is still allowed.
      const auto& shown = view->shown.of(WEBKIT_WEB_VIEW(view->widget));
      if (!shown || !permissions_.allows(k_listen_command, shown->caller(view->window_label, label)))
        continue;
      for (const auto& script : view->listeners.dispatch_scripts(event, payload)) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->widget), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      }
    }
  });
}

}  // namespace qen::platform::gtk
