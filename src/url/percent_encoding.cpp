// Percent-encode sets, percent-decoding and the UTF-8 clean-up that turns arbitrary bytes into
// scalar values.

#include <array>
#include <cstring>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace qen::url {
namespace detail {
namespace {

// One bit per set for each byte. The sets do not form one chain (the fragment set holds "`", the
// query set does not), so each is spelled out as the standard builds it from another.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  auto bit = [](EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<int>(set)); };
  auto add = [&](EncodeSet set, std::string_view chars) {
    for (char ch : chars) table[static_cast<unsigned char>(ch)] |= bit(set);
  };
  // `set` holds everything `from` holds.
  auto extend = [&](EncodeSet set, EncodeSet from) {
    for (auto& entry : table) {
      if (entry & bit(from)) entry |= bit(set);
    }
  };
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b > 0x7E) table[b] = 0xFF;
  }
  add(EncodeSet::fragment, " \"<>`");
  add(EncodeSet::query, " \"#<>");
  extend(EncodeSet::special_query, EncodeSet::query);
  add(EncodeSet::special_query, "'");
  extend(EncodeSet::path, EncodeSet::query);
  add(EncodeSet::path, "?^`{}");
  extend(EncodeSet::userinfo, EncodeSet::path);
  add(EncodeSet::userinfo, "/:;=@[\\]|");
  extend(EncodeSet::component, EncodeSet::userinfo);
  add(EncodeSet::component, "$%&+,");
  extend(EncodeSet::form, EncodeSet::component);
  add(EncodeSet::form, "!'()~");
  return table;
}

constexpr std::array<std::uint8_t, 256> kSets = make_table();
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kSets[byte] >> static_cast<int>(set)) & 1u; }

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  const char encoded[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 0xF]};
  out.append(encoded, 3);
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char ch : bytes) append_encoded(out, static_cast<unsigned char>(ch), set);
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there do not start one; `bad` gets
// the length of the maximal invalid subpart, which is replaced by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t seen = 0;
  while (seen < needed) {
    const std::size_t j = i + 1 + seen;
    if (j >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  if (seen == needed) return needed + 1;
  bad = seen + 1;
  return 0;
}

}  // namespace

bool is_clean_url_input(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Eight bytes at a time while they are all printable ASCII or DEL (no high bit, none below 0x20).
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      const std::uint64_t below_space = (word - 0x2020202020202020ull) & ~word & kHigh;
      if (((word & kHigh) | below_space) == 0) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      if (b == '\t' || b == '\n' || b == '\r') return false;
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8_sanitized(std::string& out, std::string_view bytes) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(bytes, i, bad);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(bytes.substr(run_start, i - run_start));
    out.append("\xEF\xBF\xBD");
    i += bad;
    run_start = i;
  }
  out.append(bytes.substr(run_start));
}

void append_percent_decoded(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
}

}  // namespace detail

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::append_percent_decoded(out, input);
  return out;
}

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_sanitized(out, bytes);
  return out;
}

}  // namespace qen::url
