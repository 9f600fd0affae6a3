// Strict parsing must agree with the library's own parser on every text it accepts, and what it
// writes must read back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qen::Result<qen::Json> strict = qen::json::parse_strict(text);
  if (!strict) return 0;
  qen::Json library = qen::Json::parse(text);
  if (library != *strict) std::abort();
  qen::Result<qen::Json> again = qen::json::parse_strict(qen::json::write_compact(*strict));
  if (!again || *again != *strict) std::abort();
  return 0;
}
