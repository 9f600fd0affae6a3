#pragma once
// The app scheme: every installed app is served from its installed generation under an address of
// its own, dezara://<id>/<path> here (on Windows https://<id>.dezara.localhost/<path> through the
// engine's request interception, whose platform-independent part is below too).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scheme.hpp"
#include "platform/services.hpp"

namespace qen::web_apps {

inline constexpr std::string_view k_app_scheme = "dezara";
inline constexpr std::string_view k_app_host_suffix = ".dezara.localhost";

struct AppFileResponse {
  std::string content_type;
  int status = 200;
  std::string body;
};

// A request path as the app file name it asks for: leading '/' dropped, empty meaning
// "index.html", percent-decoded; nothing when it is no valid UTF-8 or no app file name.
std::optional<std::string> app_request_name(std::string_view path);

// The answer to a request for `path` (percent-encoded, without query) of app `id` under
// `store_root` (the webapps folder): the file from <store_root>/<id>/current, or 404.
AppFileResponse app_file_response(const std::filesystem::path& store_root, std::string_view id,
                                  std::string_view path);

// The scheme route's answer to one request address; reads files, so never on the event-loop thread.
platform::SchemeResponse app_scheme_answer(const platform::UserPlaces& places, std::string_view uri);

// The handler registered for the scheme: each request is answered from a task of the blocking
// reads, never from the event-loop thread; a request no thread could take is answered 500.
platform::SchemeHandler app_scheme_handler(const platform::UserPlaces& places, platform::Tasks& tasks);

// The Windows interception's part that no engine is needed for.
struct InterceptedAppRequest {
  std::string id;    // possibly empty (then a 404)
  std::string path;  // the URL's path, still percent-encoded
};
// For an address below .dezara.localhost on https: the id and path it asks for; nothing for every
// other address, which the interception leaves alone.
std::optional<InterceptedAppRequest> intercepted_app_request(std::string_view uri);
// The standard reason phrase of the statuses the app scheme answers with.
std::string_view app_reason_phrase(int status);
// The header block of an intercepted answer: "Content-Type: <type>\r\nCache-Control: no-cache".
std::string intercepted_header_block(std::string_view content_type);

// The answer the Windows toolkit gives a view's request (WebView2's WebResourceRequested, with
// the request's address and method): for an address below .dezara.localhost on https, what the app
// scheme answers for dezara://<id>/<path>, whatever the method, without a body for HEAD; nothing
// for every other request, which the toolkit leaves to the network. Reads files, so never on the
// event-loop thread (the toolkit takes a deferral and answers from a task of the blocking reads).
struct InterceptedAppAnswer {
  int status = 200;
  std::string reason;
  std::string headers;
  std::string body;
};
std::optional<InterceptedAppAnswer> intercepted_app_answer(const platform::UserPlaces& places,
                                                           std::string_view method, std::string_view uri);

}  // namespace qen::web_apps
