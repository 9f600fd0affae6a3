#include "platform_gtk/scheme_io.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>

#include "base/text.hpp"
#include "platform_gtk/gobject.hpp"

namespace qen::platform::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void append_header(const char* name, const char* value, gpointer data) {
  auto* headers = static_cast<Headers*>(data);
  headers->emplace_back(text::ascii_lowercase(name), value);
}

std::string read_body(GInputStream* stream) {
  std::string body;
  // The engine hands over the body complete in memory; knowing its size up front saves the
  // copies of a growing buffer for large uploads. Its stream on 2.50 (a form-data stream) cannot
  // seek, though: there the end is only found by one more read, which costs as much as the first.
  if (G_IS_SEEKABLE(stream) && g_seekable_can_seek(G_SEEKABLE(stream)) &&
      g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_END, nullptr, nullptr)) {
    goffset size = g_seekable_tell(G_SEEKABLE(stream));
    if (g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr) && size > 0) body.reserve(size);
  }
  char chunk[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<size_t>(n));
  }
  return body;
}

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

// The engine's body stream (a form-data stream on 2.50) hands out the bytes of the request's form
// data, which it holds by a reference, without touching anything else of the engine: it may be
// read on a worker. That reference is counted without locks, though, and the engine lets go of
// its own on the loop's thread, so the stream is let go there too.
class EngineBodyReader final : public BodyReader {
 public:
  explicit EngineBodyReader(GInputStream* stream) : stream_(stream) {}
  ~EngineBodyReader() override {
    GInputStream* stream = stream_;
    if (on_loop_thread()) {
      g_object_unref(stream);
    } else {
      post_to_loop([stream] { g_object_unref(stream); });
    }
  }
  EngineBodyReader(const EngineBodyReader&) = delete;
  EngineBodyReader& operator=(const EngineBodyReader&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream_, buffer, size, nullptr, &error);
    if (n >= 0) return static_cast<std::size_t>(n);
    std::string text = error != nullptr ? error->message : "cannot read the request's body";
    g_clear_error(&error);
    return fail(std::move(text));
  }

 private:
  GInputStream* stream_;
};

}  // namespace

std::shared_ptr<RequestHeaders> RequestHeaders::of(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  return std::shared_ptr<RequestHeaders>(
      new RequestHeaders(headers ? soup_message_headers_ref(headers) : nullptr));
}

RequestHeaders::~RequestHeaders() {
  if (headers_) soup_message_headers_unref(headers_);
}

const char* RequestHeaders::find(const char* name) const {
  return headers_ ? soup_message_headers_get_one(headers_, name) : nullptr;
}

std::optional<std::string> RequestHeaders::get(std::string_view name) const {
  const char* value = find(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

PendingAnswer::PendingAnswer(WebKitURISchemeRequest* request) : request_(request) { g_object_ref(request_); }

PendingAnswer::~PendingAnswer() {
  if (!answered_.exchange(true)) {
    finish(unanswered_response());
  } else if (on_loop_thread()) {
    g_object_unref(request_);
  } else {
    // The engine's request is finalised on the loop's thread only.
    WebKitURISchemeRequest* r = request_;
    post_to_loop([r] { g_object_unref(r); });
  }
}

void PendingAnswer::send(SchemeResponse response) {
  if (answered_.exchange(true)) return;
  for (const auto& header : extra_) response.headers.push_back(header);
  if (on_loop_thread()) {
    finish_request(request_, std::move(response));
    return;
  }
  WebKitURISchemeRequest* r = g_object_ref(request_);
  post_to_loop([r, response = std::move(response)]() mutable {
    finish_request(r, std::move(response));
    g_object_unref(r);
  });
}

// For the unanswered fallback, from the destructor: the request's own reference goes with it.
void PendingAnswer::finish(SchemeResponse response) {
  for (const auto& header : extra_) response.headers.push_back(header);
  WebKitURISchemeRequest* r = request_;
  invoke_on_loop([r, response = std::move(response)]() mutable {
    finish_request(r, std::move(response));
    g_object_unref(r);
  });
}

SchemeResponse not_found_response(std::string content_type, std::string body) {
  return SchemeResponse{404, std::move(content_type), {}, std::move(body)};
}

SchemeResponse unanswered_response() { return SchemeResponse{500, "text/plain", {}, "no answer"}; }

void invoke_on_loop(std::function<void()> fn) {
  // At once only on the thread that runs the loop. g_main_context_invoke would also run it at once
  // on a worker that manages to acquire the context, as any can once the loop has ended, and the
  // answer would then touch the engine off its thread.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  post_to_loop(std::move(fn));
}

void post_to_loop(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), delete_function);
}

SchemeRequest read_request_head(WebKitURISchemeRequest* request, std::string view_label) {
  SchemeRequest out;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  out.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, append_header, &out.headers);
  }
  out.view_label = std::move(view_label);
  return out;
}

std::string read_request_body(WebKitURISchemeRequest* request) {
  GPtr<GInputStream> body = adopt(webkit_uri_scheme_request_get_http_body(request));
  return body ? read_body(body.get()) : std::string();
}

std::shared_ptr<BodyReader> request_body_reader(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  return body ? std::make_shared<EngineBodyReader>(body) : nullptr;
}

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
  GPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> answer = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool typed = false;
  for (const auto& [name, value] : response.headers) {
    typed = typed || g_ascii_strcasecmp(name.c_str(), "content-type") == 0;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!response.content_type.empty()) {
    // The content type wins over a header of that name; without one, adding it is the same and
    // spares the search a replacement makes.
    if (typed) {
      soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    } else {
      soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  if (!response.content_type.empty()) {
    // The engine takes this as a bare MIME type: with parameters ("; charset=...") it no longer
    // recognises a script or style sheet. The parameters travel in the header above.
    std::string mime = response.content_type.substr(0, response.content_type.find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.pop_back();
    webkit_uri_scheme_response_set_content_type(answer.get(), mime.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

SchemeResponder make_responder(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingAnswer>(request);
  return [pending](SchemeResponse response) { pending->send(std::move(response)); };
}

}  // namespace qen::platform::gtk
