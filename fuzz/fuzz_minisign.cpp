// The minisign key and signature readers must never crash on any text or Base64, and a key and
// signature they accept must go through verification without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Before the first \x01 byte: a key; after it: a signature (the whole input when there is none).
  const auto split = text.find('\x01');
  const std::string_view first = text.substr(0, split);
  const std::string_view rest = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  auto key = qen::updates::parse_public_key(first);
  auto key64 = qen::updates::parse_public_key_base64(first);
  auto signature = qen::updates::parse_signature(rest.empty() ? text : rest);
  auto signature64 = qen::updates::parse_signature_base64(rest.empty() ? text : rest);
  // What the Base64 readers accept is Base64 of the strict alphabet, whatever libsodium would take.
  auto strict = [](std::string_view base64) {
    for (char c : base64)
      if (!qen::updates::is_base64_character(c)) __builtin_trap();
  };
  if (key64) strict(first);
  if (signature64) strict(rest.empty() ? text : rest);
  for (const auto* k : {&key, &key64}) {
    if (!*k) continue;
    for (const auto* s : {&signature, &signature64})
      if (*s) (void)qen::updates::verify(text, **s, **k);
  }
  return 0;
}
