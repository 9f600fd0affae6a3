// The host parser: domains (through IDNA), IPv4 in every number form, IPv6, opaque hosts.

#include <array>
#include <cstdint>
#include <optional>

#include "url/internal.hpp"

namespace qen::url::detail {

namespace {

// Two bits share one table; each byte forbidden in a host is also forbidden in a domain, but not
// the other way round.
constexpr std::uint8_t kForbiddenHost = 1;
constexpr std::uint8_t kForbiddenDomain = 2;

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> table{};
  // The length is spelled out because the literal starts with a NUL, which would otherwise end it
  // at once.
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
    table[static_cast<unsigned char>(c)] = kForbiddenHost | kForbiddenDomain;
  }
  for (int c = 0; c <= 0x1F; ++c) table[c] |= kForbiddenDomain;
  // Forbidden in domains only. Domains are checked after percent-decoding, so a "%" still there is
  // a literal one.
  table['%'] |= kForbiddenDomain;
  table[0x7F] |= kForbiddenDomain;
  return table;
}

constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden_table();

bool is_forbidden_host_byte(unsigned char c) { return (kForbidden[c] & kForbiddenHost) != 0; }
bool is_forbidden_domain_byte(unsigned char c) { return (kForbidden[c] & kForbiddenDomain) != 0; }

// Numbers above 2^32 can never make a valid address, so parsing saturates there instead of
// overflowing on long digit runs.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 33;

// The IPv4 number parser: failure is nullopt.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" never gets here, as it is too short for either prefix
  // and is read as decimal.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(ch)) return std::nullopt;
      digit = hex_value(ch);
    } else {
      if (ch < '0' || ch >= '0' + radix) return std::nullopt;
      digit = ch - '0';
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Capping in each round keeps the next multiplication far below 64 bits, and the capped value
    // still exceeds the largest limit in parse_ipv4, 2^32.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

std::string_view last_part(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

bool ends_in_a_number(std::string_view input) {
  const std::string_view last = last_part(input);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char ch : last) all_digits = all_digits && is_ascii_digit(ch);
  // Digits count even when they are no valid number: "a.09" fails as octal, yet it must be treated
  // as an address and refused, not pass as a domain.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view input, std::uint32_t& address) {
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) dot = input.size();
    // Tested before the number is stored, so a fifth part cannot write past the array.
    if (count == 4) return false;
    const auto number = parse_ipv4_number(input.substr(start, dot - start));
    if (!number) return false;
    numbers[count++] = *number;
    if (dot == input.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last number fills all bytes the others leave. "127.1" has count 2, so its last number may
  // go up to 2^24 - 1, and the result is 127 * 2^24 + 1, which is 127.0.0.1. With four parts the
  // limit is 256.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

bool parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  // Gives -1 past the end, so the parser can look ahead without reading outside the view.
  auto at = [&](std::ptrdiff_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  int piece_index = 0;
  int compress = -1;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    // "::" takes up one piece itself, and `compress` is the index of the piece after it. A second
    // "::" is refused by the test for -1 below.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // The digits just read as hex are really the first decimal number of an embedded IPv4
      // address, so they are read again. That address fills two pieces, hence the limit of 6.
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(at(p))) return false;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two numbers make one piece: "1.2" gives 1 * 256 + 2, or 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. "1::2" has
    // read 1 into piece 0 and 2 into piece 2, with `compress` 2 and `piece_index` 3, so one swap
    // puts the 2 into piece 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // lets the first of equally long runs win.
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more makes "::"; only at the start
      // are both needed.
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Skips leading zeros but always writes the last digit: 0x00a0 becomes "a0" and 0 becomes
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

bool parse_opaque_host(std::string_view input, std::string& out) {
  // The whole input is checked before anything is written, so a refused host adds nothing to
  // `out`.
  for (char ch : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(ch))) return false;
  }
  append_encoded(out, input, EncodeSet::c0_control);
  return true;
}

// The domain parser with beStrict false. ASCII input is only lowercased, whatever ToASCII would
// say about it, because that is what the web depends on; non-ASCII input must pass ToASCII.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    out.reserve(domain.size());
    for (char ch : domain) out.push_back(ascii_lower(ch));
  } else if (!idna_to_ascii(domain, out)) {
    return false;
  }
  // Checked on the result, because decoding and mapping can yield characters the input did not
  // show: "a%2Fb" arrives here as "a/b" and is refused.
  if (out.empty()) return false;
  for (char ch : out) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80 || is_forbidden_domain_byte(byte)) return false;
  }
  return true;
}

// An ASCII domain that ends in a number is an IPv4 address or nothing.
bool finish_domain(std::string& out, HostKind& kind) {
  if (ends_in_a_number(out)) {
    std::uint32_t address = 0;
    if (!parse_ipv4(out, address)) return false;
    out.clear();
    serialize_ipv4(address, out);
    kind = HostKind::ipv4;
    return true;
  }
  kind = HostKind::domain;
  return true;
}

}  // namespace

// `out` may hold part of a host after a failure, so it and `kind` count only when the result is
// true. `input` must not point into `out`, which is cleared first.
bool parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address{};
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    serialize_ipv6(address, out);
    kind = HostKind::ipv6;
    return true;
  }
  if (is_opaque) {
    if (!parse_opaque_host(input, out)) return false;
    kind = out.empty() ? HostKind::empty : HostKind::opaque;
    return true;
  }
  // An empty host is accepted only on the opaque path above.
  if (input.empty()) return false;
  // Most hosts are ASCII without percent signs: they only need lowercasing and the checks.
  bool simple = true;
  for (char ch : input) simple = simple && static_cast<unsigned char>(ch) < 0x80 && ch != '%';
  if (simple) {
    out.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const char ch = input[i];
      if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) return false;
      out[i] = ascii_lower(ch);
    }
    return finish_domain(out, kind);
  }
  // Kept per thread to reuse their memory, so they still hold the last call's text and must be
  // cleared.
  thread_local std::string decoded;
  thread_local std::string domain;
  decoded.clear();
  domain.clear();
  // Escapes are undone before the UTF-8 repair, as a character's bytes may be escaped one by one.
  append_percent_decoded(decoded, input);
  append_utf8_sanitized(domain, decoded);
  if (!domain_to_ascii(domain, out)) return false;
  return finish_domain(out, kind);
}

}  // namespace qen::url::detail
