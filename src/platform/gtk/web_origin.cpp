#include "platform/gtk/web_origin.hpp"

#include <glib.h>

#include <memory>

namespace qen::platform::gtk {

std::optional<std::string> web_origin(std::string_view uri) {
  std::string text(uri);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
      g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
                  nullptr),
      &g_uri_unref);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed.get());
  if (!host || !*host) return std::nullopt;
  std::string scheme = g_uri_get_scheme(parsed.get());
  for (auto& c : scheme) c = g_ascii_tolower(c);
  std::string origin = scheme + "://";
  std::string host_text = host;
  for (auto& c : host_text) c = g_ascii_tolower(c);
  if (host_text.find(':') != std::string::npos) {
    origin += "[" + host_text + "]";
  } else {
    origin += host_text;
  }
  if (int port = g_uri_get_port(parsed.get()); port > 0) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace qen::platform::gtk
