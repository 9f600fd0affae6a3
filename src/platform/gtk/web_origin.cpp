#include "platform/gtk/web_origin.hpp"

#include "url/url.hpp"

namespace qen::platform::gtk {

// Parsed by the same URL parser that the permission sets are matched with, so one security
// decision never rests on two readings of an address. Built from scheme, host and port rather than
// the standard's origin, which is opaque ("null") for non-special schemes such as the built-in one.
std::optional<std::string> web_origin(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  return parsed ? web_origin(*parsed) : std::nullopt;
}

std::optional<std::string> web_origin(const url::Url& parsed) {
  if (parsed.hostname().empty()) return std::nullopt;
  std::string origin(parsed.scheme());
  origin += "://";
  origin += parsed.hostname();
  if (!parsed.port().empty()) {
    origin += ':';
    origin += parsed.port();
  }
  return origin;
}

}  // namespace qen::platform::gtk
