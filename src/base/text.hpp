#pragma once
// UTF-8 text helpers shared by every layer.

#include <string>
#include <string_view>

namespace qen::text {

// True when `bytes` is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// True for the code points of Unicode's White_Space property.
bool is_white_space(char32_t code_point);

// Appends the UTF-8 encoding of `code_point` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// `text` without White_Space characters at either end. Bytes that do not form a character are
// never white space, so trimming is safe on text that is not UTF-8 too.
std::string_view trim_white_space(std::string_view text);

// Case in ASCII only, whatever the locale: every other byte, those of UTF-8 included, stays as it
// is (the C library's tolower follows the locale and may change bytes above 0x7F).
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_lowercase(std::string_view text);
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace qen::text
