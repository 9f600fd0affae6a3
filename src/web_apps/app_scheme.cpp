#include "web_apps/app_scheme.hpp"

#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/content_type.hpp"
#include "url/url.hpp"
#include "web_apps/app_store.hpp"

namespace qen::web_apps {

namespace {

constexpr std::string_view k_not_found_body = "not found";

AppFileResponse not_found() { return {"text/plain", 404, std::string(k_not_found_body)}; }

platform::SchemeResponse scheme_response(AppFileResponse answer) {
  platform::SchemeResponse response;
  response.status = answer.status;
  response.content_type = std::move(answer.content_type);
  response.body = std::move(answer.body);
  // Files change under the same address with every installation, and nothing may hold an old one.
  response.headers.emplace_back("cache-control", "no-cache");
  return response;
}

}  // namespace

std::optional<std::string> app_request_name(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string("index.html");
  std::string name = url::percent_decode(path);
  // Separators and dot segments that arrive encoded are judged here, on the decoded name.
  if (!text::is_valid_utf8(name) || !is_app_file_name(name)) return std::nullopt;
  return name;
}

AppFileResponse app_file_response(const std::filesystem::path& store_root, std::string_view id,
                                  std::string_view path) {
  if (!is_app_id(id)) return not_found();
  auto name = app_request_name(path);
  if (!name) return not_found();
  auto content = read_store_file(store_root / std::string(id) / k_current_dir / files::path_from_utf8(*name));
  if (!content) return not_found();
  return {std::string(platform::content_type_for(*name)), 200, std::move(*content)};
}

namespace {

// Both routes' answer: the file, or 500 when the user's data folder is unknown.
AppFileResponse app_answer(const platform::UserPlaces& places, std::string_view id, std::string_view path) {
  auto root = web_apps_dir(places);
  if (!root) return {"text/plain", 500, ""};
  return app_file_response(*root, id, path);
}

}  // namespace

platform::SchemeResponse app_scheme_answer(const platform::UserPlaces& places, std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  std::string id = parsed ? std::string(parsed->hostname()) : std::string();
  const std::string_view path = parsed && !parsed->pathname().empty() ? parsed->pathname() : "/";
  return scheme_response(app_answer(places, id, path));
}

platform::SchemeHandler app_scheme_handler(const platform::UserPlaces& places, platform::Tasks& tasks) {
  return [&places, &tasks](platform::SchemeRequest request, platform::SchemeResponder respond) {
    // Reading a file may block; the engine's requests arrive on the event-loop thread, which must
    // not wait for the disk. The blocking reads keep the order the page asked in, and the
    // responder finishes the request on the loop's thread again.
    const Status posted = tasks.spawn_in(
        platform::TaskGroup::blocking_reads,
        [&places, uri = std::move(request.url), respond] { respond(app_scheme_answer(places, uri)); });
    if (!posted) respond(scheme_response({"text/plain", 500, ""}));
  };
}

std::optional<InterceptedAppRequest> intercepted_app_request(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed || parsed->scheme() != "https") return std::nullopt;
  const std::string_view host = parsed->hostname();
  if (host.size() < k_app_host_suffix.size() || !host.ends_with(k_app_host_suffix)) return std::nullopt;
  return InterceptedAppRequest{std::string(host.substr(0, host.size() - k_app_host_suffix.size())),
                               std::string(parsed->pathname())};
}

std::string_view app_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

std::string intercepted_header_block(std::string_view content_type) {
  std::string block = "Content-Type: ";
  block += content_type;
  block += "\r\nCache-Control: no-cache";
  return block;
}

std::optional<InterceptedAppAnswer> intercepted_app_answer(const platform::UserPlaces& places,
                                                           std::string_view method, std::string_view uri) {
  auto request = intercepted_app_request(uri);
  if (!request) return std::nullopt;
  AppFileResponse file = app_answer(places, request->id, request->path);
  InterceptedAppAnswer answer{file.status, std::string(app_reason_phrase(file.status)),
                              intercepted_header_block(file.content_type), std::move(file.body)};
  // A HEAD answer carries the headers a GET would get and no body.
  if (method == "HEAD") answer.body.clear();
  return answer;
}

}  // namespace qen::web_apps
