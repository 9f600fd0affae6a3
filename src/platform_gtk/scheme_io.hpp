#pragma once
// Moving requests of private schemes out of the engine and answers back into it.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "platform/scheme.hpp"

namespace qen::platform::gtk {

// The method, address and lower-case headers of a request, its body left unread.
SchemeRequest read_request_head(WebKitURISchemeRequest* request, std::string view_label);
// The whole body of a request. Only for a request whose sender is known to send bodies of bytes:
// the engine crashes the UI process when asked for a Blob- or File-backed body, and nothing of
// the request tells such a body apart before that.
std::string read_request_body(WebKitURISchemeRequest* request);
// The same body left where the engine holds it, to be read from another thread (nullptr: none).
std::shared_ptr<BodyReader> request_body_reader(WebKitURISchemeRequest* request);

// The one answer for an address that names nothing, and the one for a request nobody answered.
SchemeResponse not_found_response(std::string content_type = {}, std::string body = {});
SchemeResponse unanswered_response();

// Finishes `request` with `response`. Event-loop thread only.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response);

// The headers of a request as the engine holds them, read by name. The engine builds the set once
// per request; copying all of it into a list for every call costs more than the few reads a call
// needs. Holds a reference of its own, so it may outlive the request and be read from any thread:
// nothing writes a request's headers once the engine has handed the request over.
class RequestHeaders final : public HeaderSource {
 public:
  static std::shared_ptr<RequestHeaders> of(WebKitURISchemeRequest* request);
  ~RequestHeaders() override;
  RequestHeaders(const RequestHeaders&) = delete;
  RequestHeaders& operator=(const RequestHeaders&) = delete;

  // The value of a header by name in any case, borrowed from the set; nullptr when absent.
  const char* find(const char* name) const;
  std::optional<std::string> get(std::string_view name) const override;

 private:
  explicit RequestHeaders(SoupMessageHeaders* headers) : headers_(headers) {}
  SoupMessageHeaders* headers_;  // owned reference, or nullptr for a request without headers
};

// The answer of one request to come: sent once, from any thread; when the last copy goes away
// unanswered it answers 500, so the page never waits on a request nobody will answer.
class PendingAnswer {
 public:
  explicit PendingAnswer(WebKitURISchemeRequest* request);
  ~PendingAnswer();
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // A header every answer carries. Before the first send only.
  void add_header(std::string name, std::string value) {
    extra_.emplace_back(std::move(name), std::move(value));
  }
  // Finishes the request at once on the event-loop thread, otherwise as soon as the loop gets to
  // it. Later sends are dropped.
  void send(SchemeResponse response);

 private:
  void finish(SchemeResponse response);
  WebKitURISchemeRequest* request_;
  Headers extra_;
  std::atomic<bool> answered_{false};
};

// A responder that finishes `request` once, from any thread; an unanswered responder answers 500
// when its last copy goes away, so the page never waits on a request nobody will answer.
SchemeResponder make_responder(WebKitURISchemeRequest* request);

// Runs `fn` on the event-loop thread: at once when called there, otherwise as soon as the loop
// gets to it.
void invoke_on_loop(std::function<void()> fn);
// Runs `fn` on the event-loop thread later, never from inside the caller.
void post_to_loop(std::function<void()> fn);

}  // namespace qen::platform::gtk
