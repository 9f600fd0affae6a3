#include "platform_gtk/builtin_pages.hpp"

#include <gio/gio.h>

#include "platform/content_type.hpp"
#include "platform_gtk/scheme_io.hpp"
#include "url/url.hpp"

// The built-in pages and the page-side API, compiled in by glib-compile-resources.
extern "C" GResource* qen_get_resource(void);

namespace qen::platform::gtk {
namespace {

constexpr std::string_view k_resource_root = "/app/tavu/qen";

// Built-in file names are single path segments of plain characters: anything else (dot
// segments, escapes, sub-folders) is simply not one of the pages.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> builtin_resource(std::string_view path) {
  // Naming the resource keeps its object file, whose constructor registers it, from being left
  // out of the static library's link.
  static GResource* const builtin = qen_get_resource();
  (void)builtin;
  const std::string full = std::string(k_resource_root) + std::string(path);
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

std::string builtin_page_name(std::string_view path) {
  std::string name = path.starts_with('/') ? std::string(path.substr(1)) : std::string();
  return name.empty() ? "index.html" : name;
}

std::optional<std::string> builtin_page(std::string_view path) {
  const std::string name = builtin_page_name(path);
  if (!is_plain_file_name(name)) return std::nullopt;
  return builtin_resource("/setup/" + name);
}

}  // namespace qen::platform::gtk
