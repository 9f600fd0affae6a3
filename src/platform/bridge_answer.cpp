/*
 * Builds the endpoint's JSON responses. They all pass through json_answer, so success and failure
 * share the content type and the cache rule; error_answer adds the code header on top, and
 * reply_answer picks between the two.
 */
#include "platform/bridge_answer.hpp"

#include <string>

namespace qen::platform {

SchemeResponse json_answer(int status, const Json& value) {
  SchemeResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = json::write_compact(value);
  response.headers.emplace_back("cache-control", "no-store");
  return response;
}

SchemeResponse error_answer(int status, const Error& error) {
  SchemeResponse response = json_answer(status, Json(error.text));
  response.headers.emplace_back(std::string(k_error_code_header), std::string(error_code(error.kind)));
  response.headers.emplace_back("access-control-expose-headers", std::string(k_error_code_header));
  return response;
}

SchemeResponse reply_answer(const CommandResult& result) {
  // A command's error gets status 400 whatever its kind, so the status does not tell kinds apart;
  // the code header does.
  return result ? json_answer(200, result.value()) : error_answer(400, result.error());
}

Error refused_error(std::string_view command) {
  return fail(std::string(k_refused_text) + std::string(command), ErrorKind::not_allowed);
}

Error unknown_command_error(std::string_view command) {
  return fail(std::string(k_not_found_text) + std::string(command), ErrorKind::unknown_command);
}

}  // namespace qen::platform
