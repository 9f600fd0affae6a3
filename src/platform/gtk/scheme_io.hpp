#pragma once
// Moving requests of private schemes out of the engine and answers back into it.

#include <webkit2/webkit2.h>

#include "platform/scheme.hpp"

namespace qen::platform::gtk {

// The method, address and lower-case headers of a request, its body left unread.
SchemeRequest read_request_head(WebKitURISchemeRequest* request, std::string view_label);
// The whole body of a request. Only for a request whose sender is known to send bodies of bytes:
// the engine crashes the UI process when asked for a Blob- or File-backed body, and nothing of
// the request tells such a body apart before that.
std::string read_request_body(WebKitURISchemeRequest* request);

// The one answer for an address that names nothing, and the one for a request nobody answered.
SchemeResponse not_found_response(std::string content_type = {}, std::string body = {});
SchemeResponse unanswered_response();

// Finishes `request` with `response`. Event-loop thread only.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response);

// A responder that finishes `request` once, from any thread; an unanswered responder answers 500
// when its last copy goes away, so the page never waits on a request nobody will answer.
SchemeResponder make_responder(WebKitURISchemeRequest* request);

// Runs `fn` on the event-loop thread: at once when called there, otherwise as soon as the loop
// gets to it.
void invoke_on_loop(std::function<void()> fn);
// Runs `fn` on the event-loop thread later, never from inside the caller.
void post_to_loop(std::function<void()> fn);

}  // namespace qen::platform::gtk
