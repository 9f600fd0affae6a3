// application/x-www-form-urlencoded: the parser works on bytes and decodes each name and value as
// UTF-8 with replacement; the serializer first makes its input scalar values, as a browser's string
// conversion would, then encodes every byte but the alphanumerics and "*-._", with space as "+".

#include "url/internal.hpp"
#include "url/url.hpp"

#include "base/text.hpp"

namespace qen::url {

namespace {

// Collects the raw bytes in `scratch` before looking at them as UTF-8, since one character can
// span several escapes: "%C3%A4" is two bytes but one letter. The caller lends `scratch` so that
// its memory serves all parts.
std::string decode_form_part(std::string_view bytes, std::string& scratch) {
  scratch.clear();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '+') {
      scratch.push_back(' ');
    } else if (bytes[i] == '%' && i + 2 < bytes.size() && detail::is_ascii_hex_digit(bytes[i + 1]) &&
               detail::is_ascii_hex_digit(bytes[i + 2])) {
      scratch.push_back(
          static_cast<char>(detail::hex_value(bytes[i + 1]) * 16 + detail::hex_value(bytes[i + 2])));
      i += 2;
    } else {
      // A percent sign without two hex digits after it also ends up here and stays as it is, as in
      // "%4" or "%zz".
      scratch.push_back(bytes[i]);
    }
  }
  std::string out;
  out.reserve(scratch.size());
  detail::append_utf8_sanitized(out, scratch);
  return out;
}

void append_form_encoded(std::string& out, std::string_view text, std::string& scratch) {
  std::string_view valid = text;
  // Valid text is encoded straight from the caller's view; only invalid text is copied. `valid`
  // may then point into `scratch`, which must stay untouched until the loop ends.
  if (!text::is_valid_utf8(text)) {
    scratch.clear();
    detail::append_utf8_sanitized(scratch, text);
    valid = scratch;
  }
  for (char ch : valid) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == ' ') {
      out.push_back('+');
    } else {
      detail::append_encoded(out, byte, detail::EncodeSet::form);
    }
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  std::string scratch;
  std::size_t start = 0;
  // After the last part `start` is size + 1, which ends the loop. A trailing "&" gives one more
  // round with an empty part, which is skipped like the one between "&&".
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    start = end + 1;
    if (bytes.empty()) continue;
    // Only the first "=" splits: "a=b=c" is the name "a" with the value "b=c". "a" alone gets an
    // empty value, and "=" is a pair of two empty strings.
    const std::size_t eq = bytes.find('=');
    const std::string_view name = eq == std::string_view::npos ? bytes : bytes.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : bytes.substr(eq + 1);
    std::string decoded_name = decode_form_part(name, scratch);
    output.emplace_back(std::move(decoded_name), decode_form_part(value, scratch));
  }
  return output;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string output;
  std::string scratch;
  for (const auto& [name, value] : pairs) {
    // An empty output does mean the first pair, because even a pair of empty strings writes its
    // "=".
    if (!output.empty()) output.push_back('&');
    append_form_encoded(output, name, scratch);
    output.push_back('=');
    append_form_encoded(output, value, scratch);
  }
  return output;
}

}  // namespace qen::url
