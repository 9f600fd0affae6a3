// Whatever manifest text the reader accepts, its written form is read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "web_apps/app_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = qen::web_apps::parse_app_files(text);
  if (!record) return 0;
  const std::string written = qen::json::write_compact(qen::web_apps::app_files_json(*record));
  auto again = qen::web_apps::parse_app_files(written);
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
