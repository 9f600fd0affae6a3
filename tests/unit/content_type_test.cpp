/*
 * Tests that content_type_for picks the media type by a file name's extension in any ASCII letter
 * case, and falls back to application/octet-stream.
 */
#include "platform/content_type.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace qen::platform {
namespace {

// One table serves the built-in pages and the web apps.
TEST(ContentType, ComesFromTheLowerCasedExtensionOfTheLastSegment) {
  // Only what follows the last dot of the last segment counts: "a.tar.gz" is looked up as gz,
  // which has no entry, and the dot in "dir.js/file" belongs to a folder. A name that only starts
  // or ends with a dot, such as ".htaccess" or "file.", has no usable extension.
  const std::pair<const char*, const char*> cases[] = {
      {"app.js", "text/javascript; charset=utf-8"},
      {"m.MJS", "text/javascript; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
      {"a/b.htm", "text/html; charset=utf-8"},
      {"s.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"},
      {"app.webmanifest", "application/manifest+json"},
      {"x.wasm", "application/wasm"},
      {"i.svg", "image/svg+xml"},
      {"LOGO.PNG", "image/png"},
      {"p.jpg", "image/jpeg"},
      {"p.JPEG", "image/jpeg"},
      {"g.gif", "image/gif"},
      {"w.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "font/ttf"},
      {"r.txt", "text/plain; charset=utf-8"},
      {"data.csv", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
      {"x.\xc3\x84JS", "application/octet-stream"},  // only ASCII is lower-cased
  };
  // The name is added to the message because all rows share this one line.
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

}  // namespace
}  // namespace qen::platform
