// Whatever a connection sends, the sign-in listener's reading and judging stay inside the bytes
// that arrived, and an accepted return carries only valid UTF-8 with `to` one of its two values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "sign_in/callback.hpp"

namespace {

void check_text(const std::optional<std::string>& value) {
  if (value && !qen::text::is_valid_utf8(*value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The first byte chooses how the bytes arrive: reads of 1 to 256 bytes at a time.
  const std::size_t chunk = size == 0 ? 1 : 1 + static_cast<std::size_t>(data[0]);
  std::size_t offset = 0;
  const std::string request = qen::sign_in::read_request([&](char* buffer, std::size_t room) -> long {
    const std::size_t n = std::min({room, chunk, size - offset});
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return static_cast<long>(n);
  });
  if (request.size() > size || input.substr(0, request.size()) != request) std::abort();
  if (request.size() > qen::sign_in::k_request_cap + qen::sign_in::k_read_size) std::abort();

  if (auto callback = qen::sign_in::parse_callback_request(request)) {
    if (callback->to != "auth" && callback->to != "open") std::abort();
    check_text(callback->token);
    check_text(callback->error);
  }
  for (const char* key : {"to", "token", "error"}) check_text(qen::sign_in::query_parameter(input, key));
  return 0;
}
