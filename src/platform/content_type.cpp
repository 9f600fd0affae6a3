/*
 * The lookup cuts a name down to its last segment, then to the text after the last dot, and scans
 * the table for it. The returned views point at string literals, so they stay valid for the whole
 * run.
 */
#include "platform/content_type.hpp"

#include <string>
#include <utility>

#include "base/text.hpp"

namespace qen::platform {

std::string_view content_type_for(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
  };
  constexpr std::string_view fallback = "application/octet-stream";
  // Cutting at the slash first keeps a directory's dot from counting: "v1.2/readme" leaves
  // "readme", which has no dot and gets the fallback.
  const std::size_t slash = name.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fallback;
  // "app.min.JS" gives "js" and matches; "file." gives an empty extension, which equals no entry.
  const std::string extension = text::ascii_lowercase(segment.substr(dot + 1));
  for (const auto& [ending, type] : types) {
    if (extension == ending) return type;
  }
  return fallback;
}

}  // namespace qen::platform
