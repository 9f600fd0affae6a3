#include "server/server_setting.hpp"

#include <optional>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "url/url.hpp"

namespace qen::server {

Result<std::string> normalize_server_address(std::string_view text) {
  std::string_view trimmed = text::trim_white_space(text);
  // A text with "://" anywhere, even only in its query, is taken as a full address: guessing which
  // part the user meant as the scheme would turn a mistyped address into some other server.
  std::string address = trimmed.find("://") != std::string_view::npos ? std::string(trimmed)
                                                                      : "https://" + std::string(trimmed);
  std::optional<url::Url> parsed = url::Url::parse(address);
  if (!parsed) return fail("invalid", ErrorKind::invalid_url);
  // The scheme is judged first, so that "file:///x" reads as insecure rather than as hostless.
  std::string_view scheme = parsed->scheme();
  if (scheme != "https" && !(scheme == "http" && url::is_loopback_host(parsed->hostname()))) {
    return fail("insecure", ErrorKind::unsupported_url);
  }
  if (!parsed->has_host() || parsed->hostname().empty()) return fail("invalid", ErrorKind::invalid_url);
  // Only http and https reach here, whose origin is scheme, host and port as the standard
  // serialises them (the port only when it is not the scheme's default).
  return parsed->origin();
}

std::string default_server_origin() {
  std::string_view setting = identity::default_server_url();
  return normalize_server_address(setting).value_or(std::string(setting));
}

std::string current_server_origin(const Result<std::filesystem::path>& data_dir) {
  // Every way the file can be unusable ends in the default, silently: the file is the user's choice
  // and is left for the setup page to replace, never repaired here.
  if (!data_dir) return default_server_origin();
  Result<std::string> content = files::read_whole_file(*data_dir / k_server_file);
  if (!content || !text::is_valid_utf8(*content)) return default_server_origin();
  Result<Json> parsed = json::parse_strict(*content);
  if (!parsed || !parsed->is_object()) return default_server_origin();
  auto url = parsed->find("url");
  if (url == parsed->end() || !url->is_string()) return default_server_origin();
  Result<std::string> origin = normalize_server_address(url->get_ref<const std::string&>());
  return origin ? std::move(origin).value() : default_server_origin();
}

}  // namespace qen::server
