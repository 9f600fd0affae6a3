#pragma once
// The sign-in round trip's pure rules: which start address is accepted, the address the browser
// opens, how the browser's return to the loopback listener is read and judged, and the exact
// bytes of the answer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "url/url.hpp"

namespace qen::sign_in {

inline constexpr std::string_view k_start_path = "/api/auth/mobile/start";
inline constexpr std::string_view k_callback_path = "/callback";
inline constexpr std::string_view k_event = "browser-sign-in";

// `start` parsed, when it is https (any host) or http on a loopback host, with the start path
// exactly; otherwise "invalid start".
Result<url::Url> parse_start(std::string_view start);

// "http://127.0.0.1:<port>/callback"
std::string callback_address(std::uint16_t port);

// `start` with the pair return=<callback> form-urlencoded and appended to its query; its own
// pairs (an existing `return` too) and its fragment stay as they are.
std::string browser_address(const url::Url& start, std::string_view callback);

// The first value of `key` among the form-urlencoded pairs of `query` (without its "?").
std::optional<std::string> query_parameter(std::string_view query, std::string_view key);

// What an accepted return carries to the pages.
struct Callback {
  std::string to;  // "auth" or "open"
  std::optional<std::string> token;
  std::optional<std::string> error;

  bool failed() const { return error.has_value(); }
  friend bool operator==(const Callback&, const Callback&) = default;
};

// Judges the bytes of one request: a GET of /callback whose `to` is "auth" or "open" gives the
// callback, anything else nothing (a 404). Only the request line is read.
std::optional<Callback> parse_callback_request(std::string_view request);

// Reads one request through `read` (which returns the bytes read, 0 at the end of the stream, or
// a negative value on an error or time-out): stops once the blank line after the headers has
// arrived, at the end of the stream, on an error, or at 8192 bytes or more, in reads of 1024.
inline constexpr std::size_t k_read_size = 1024;
inline constexpr std::size_t k_request_cap = 8192;
std::string read_request(const std::function<long(char* buffer, std::size_t size)>& read);

// Whether the bytes of a request read so far are all that will be read: the blank line after the
// headers has arrived, or k_request_cap bytes or more.
bool request_complete(std::string_view bytes);

// The result page the browser is answered with.
std::string result_page(bool german, bool failed);

// A whole answer: status line, the four headers and the body.
std::string answer(std::string_view status, std::string_view body);
std::string not_found_answer();

}  // namespace qen::sign_in
