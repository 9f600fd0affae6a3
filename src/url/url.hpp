#pragma once
// A URL parser that follows the WHATWG URL Standard (basic URL parser, no state override).
//
// A parsed URL is kept as its serialization (href) plus the offsets of its components, so the
// getters are views into one buffer and parsing allocates about once per URL, not per character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qen::url {

enum class HostKind : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };

class Url {
 public:
  // Parses `input` (arbitrary bytes) against an optional base. Failure is std::nullopt, never a throw.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  // Parses `base` first; a base that fails makes the whole parse fail.
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  // The serialization.
  const std::string& href() const { return href_; }
  // The ASCII serialization of the origin: "scheme://host[:port]" for http(s), ws(s) and ftp, and
  // for blob: URLs whose path parses as an http(s) URL (that URL's origin); "null" for every opaque
  // origin, file: URLs included.
  std::string origin() const;
  // The origin as the browser engine writes it in an Origin header and as every same-origin
  // decision of the program compares it: "scheme://host[:port]" (the port only when not the
  // scheme's default) for every URL with a non-empty host, non-special schemes included (the
  // standard makes those opaque, so "null" would make every custom-scheme page one origin);
  // nothing for a URL without one (about:blank, data:, blob:, file:).
  std::optional<std::string> tuple_origin() const;

  // API getters, as the standard's URL class names them (protocol ends with ':', search starts
  // with '?' and hash with '#' unless empty).
  std::string_view protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // hostname plus ":port" when a port is set
  std::string_view hostname() const;  // IPv6 in brackets
  std::string_view port() const;      // empty when the port is null (default ports are never kept)
  std::string_view pathname() const;
  std::string_view search() const;
  std::string_view hash() const;

  // Convenience views for callers that judge a URL on its parsed form.
  std::string_view scheme() const;  // protocol without the ':'
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::none; }
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  std::optional<std::uint16_t> port_number() const { return port_; }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  Url() = default;

  std::string href_;
  // Offsets into href_ (each the index where the component starts; see url.cpp for the layout).
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t pathname_start_ = 0;
  std::uint32_t search_start_ = 0;  // npos-like: == hash_start_ when no query
  std::uint32_t hash_start_ = 0;    // == href_.size() when no fragment
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// application/x-www-form-urlencoded, exactly as the standard's parser and serializer.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-decoding to bytes: "%XX" with two hex digits becomes the byte, anything else is kept.
std::string percent_decode(std::string_view input);

// Bytes read as UTF-8 the way the Encoding standard's decoder does: each maximal invalid subpart
// becomes one U+FFFD.
std::string decode_utf8(std::string_view bytes);

// True for exactly "localhost", "127.0.0.1" and "[::1]", the loopback hosts as the parser
// serialises them (a hostname() of a parsed address); the only hosts plain http is trusted for.
bool is_loopback_host(std::string_view hostname);

}  // namespace qen::url
