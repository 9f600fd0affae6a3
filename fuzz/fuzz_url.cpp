// Fuzzes the URL parser, the form-urlencoded codec and percent-decoding. Beyond not crashing:
// a parsed URL's serialization parses again to the same serialization, the getters put together
// give the serialization back, and form-urlencoded data survives a serialize-parse round.
//
// Input: the URL, optionally followed by '\n' and a base URL.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using qen::url::Url;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_idempotent(const Url& url) {
  const std::optional<Url> again = Url::parse(url.href());
  check(again.has_value());
  check(again->href() == url.href());
}

// The getters and the serialization agree: the search and hash getters hide an empty query or
// fragment, so those may stand in the href as a lone "?" or "#".
void check_getters(const Url& url) {
  std::string front(url.protocol());
  if (url.has_host()) {
    front += "//";
    front += url.username();
    if (!url.password().empty()) {
      front += ':';
      front += url.password();
    }
    if (!url.username().empty() || !url.password().empty()) front += '@';
    front += url.host();
  } else if (!url.has_opaque_path() && url.pathname().substr(0, 2) == "//") {
    front += "/.";
  }
  front += url.pathname();
  const std::string_view href = url.href();
  check(href.substr(0, front.size()) == front);
  const std::string_view rest = href.substr(front.size());
  const std::string search = url.search().empty() ? std::string() : std::string(url.search());
  const std::string hash = url.hash().empty() ? std::string() : std::string(url.hash());
  bool matched = false;
  for (const char* q : {"", "?"}) {
    for (const char* h : {"", "#"}) {
      const std::string candidate =
          (search.empty() ? std::string(q) : search) + (hash.empty() ? std::string(h) : hash);
      matched = matched || rest == candidate;
    }
  }
  check(matched);
  check(url.scheme().size() + 1 == url.protocol().size());
  check(url.port().empty() == !url.port_number().has_value());
  if (url.has_opaque_path()) check(!url.has_host());
  const std::string origin = url.origin();
  const std::string_view scheme = url.scheme();
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    check(origin == std::string(url.protocol()) + "//" + std::string(url.host()));
  } else if (scheme != "blob") {
    check(origin == "null");
  }
}

void check_url(const std::optional<Url>& url) {
  if (!url) return;
  check_idempotent(*url);
  check_getters(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = bytes.find('\n');
  const std::string_view input = bytes.substr(0, newline);

  const std::optional<Url> url = Url::parse(input);
  check_url(url);
  if (newline != std::string_view::npos) {
    const std::string_view base_text = bytes.substr(newline + 1);
    const std::optional<Url> base = Url::parse(base_text);
    check_url(base);
    const std::optional<Url> resolved = Url::parse(input, base ? &*base : nullptr);
    check_url(resolved);
    check(resolved.has_value() == Url::parse(input, base_text).has_value() || !base.has_value());
  }
  if (url) {
    // The parsed URL as a base for a few relative references.
    for (const char* reference : {"", "../x/./y?q#f", "//other/p", "#frag", "?q", "c|/x"}) {
      check_url(Url::parse(reference, &*url));
    }
  }

  const auto pairs = qen::url::parse_form_urlencoded(bytes);
  const std::string serialized = qen::url::serialize_form_urlencoded(pairs);
  check(qen::url::parse_form_urlencoded(serialized) == pairs);
  check(qen::url::serialize_form_urlencoded(qen::url::parse_form_urlencoded(serialized)) == serialized);
  const std::string decoded = qen::url::percent_decode(bytes);
  check(decoded.size() <= bytes.size());
  return 0;
}
