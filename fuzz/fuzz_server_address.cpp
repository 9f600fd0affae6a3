// Whatever is typed, the address rule gives an origin that the rule keeps as it is, or one of its
// two error texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/server_setting.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qen::Result<std::string> origin = qen::server::normalize_server_address(text);
  if (!origin) {
    if (origin.error_text() != "invalid" && origin.error_text() != "insecure") std::abort();
    return 0;
  }
  if (origin->rfind("https://", 0) != 0 && origin->rfind("http://", 0) != 0) std::abort();
  if (origin->back() == '/') std::abort();
  qen::Result<std::string> again = qen::server::normalize_server_address(*origin);
  if (!again || *again != *origin) std::abort();
  return 0;
}
