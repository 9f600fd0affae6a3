// Whatever path a page asks of the app scheme, an answer of 200 carries a file from inside the
// app's installed generation: never one beside it, above it, or of another app.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "web_apps/app_scheme.hpp"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Files inside current/ hold "inside"; every other file holds "outside".
const fs::path& store_root() {
  static const fs::path root = [] {
    fs::path dir = fs::temp_directory_path() / ("qen-fuzz-app-path-" + std::to_string(::getpid()));
    for (const char* name : {"index.html", "a b.png", "sub/x.js", "100%.txt", "\xc3\xa4.css", "..x", ".h"}) {
      put(dir / "demo" / "current" / name, "inside");
    }
    for (const char* name : {"secret.txt", "demo/next/n.js", "demo/data/cookies", "demo/old/o.js",
                             "other/current/index.html", "demo/current.txt"}) {
      put(dir / name, "outside");
    }
    return dir;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  const qen::web_apps::AppFileResponse answer = qen::web_apps::app_file_response(store_root(), "demo", path);
  if (answer.status == 404) {
    if (answer.body != "not found") std::abort();
    return 0;
  }
  if (answer.status != 200 || answer.body != "inside") std::abort();
  auto name = qen::web_apps::app_request_name(path);
  if (!name) std::abort();
  const fs::path current = fs::canonical(store_root() / "demo" / "current");
  const fs::path served = fs::canonical(current / *name);
  auto [end, rest] = std::mismatch(current.begin(), current.end(), served.begin(), served.end());
  if (end != current.end()) std::abort();
  return 0;
}
