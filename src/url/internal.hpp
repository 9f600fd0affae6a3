#pragma once
// Building blocks of the URL parser shared by its translation units; not part of the public interface.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "url/url.hpp"

namespace qen::url::detail {

// The standard's percent-encode sets.
enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form
};

bool in_encode_set(unsigned char byte, EncodeSet set);
void append_percent_encoded_byte(std::string& out, unsigned char byte);
// Appends `byte`, or its "%XX" form when the set holds it. Callers feed UTF-8 one byte at a time:
// every byte >= 0x80 is in every set, so this equals encoding whole code points.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    append_percent_encoded_byte(out, byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces every invalid UTF-8 sequence by U+FFFD the way the Encoding standard's decoder does (one
// replacement per maximal invalid subpart), so that later steps see scalar values only.
void append_utf8_sanitized(std::string& out, std::string_view bytes);
// Valid UTF-8 without tab, line feed or carriage return: input the parser can take as it is.
bool is_clean_url_input(std::string_view bytes);

void append_percent_decoded(std::string& out, std::string_view input);

using text::ascii_lower;
using text::is_ascii_alpha;
using text::is_ascii_alphanumeric;
using text::is_ascii_digit;
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Domain to ASCII through UTS #46 with the standard's non-strict options. The input is valid UTF-8
// holding at least one non-ASCII code point. Writes the ASCII result to `out`; false on failure.
bool idna_to_ascii(std::string_view domain, std::string& out);

// The host parser. `out` receives the host's serialization; false is failure.
bool parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind);

}  // namespace qen::url::detail
