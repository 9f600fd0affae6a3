#pragma once
// The built-in error page and the failure it shows. The failure stays with the program, kept for
// the view whose load failed: the page's address carries only a secret naming that record, in its
// fragment (never sent anywhere), and the page asks the built-in origin for the record by it. A
// page that sends a view to the error page with words of its own in the address gets a page that
// shows no failure at all.

#include <optional>
#include <string>
#include <string_view>

namespace qen::platform {

inline constexpr std::string_view k_error_page_path = "/error.html";
// Where the error page asks for its failure: "<path>?<secret>".
inline constexpr std::string_view k_failure_path = "/failure.json";

struct LoadFailure {
  // What the page says why: a text of its own for the common failures (a server name not found, a
  // refused connection, no answer in time, a failed secure connection, a port the engine blocks,
  // also when the engine turns that load into a blank page), with the engine's text below it as
  // detail when there is one; for any other failure the engine's text alone.
  enum class Kind { engine, timeout, blocked, name_not_found, refused, tls };
  std::string address;  // the address whose load failed, as the engine names it
  std::string reason;   // the engine's text, empty when the engine gave none
  Kind kind = Kind::engine;
  // Whether the address is the view's own site's (the current server's): the page then offers to
  // choose another server, otherwise the way back.
  bool own = true;
};

// A view's failure as the program recorded it, with the secret its error page is opened with.
struct RecordedFailure {
  std::string secret;
  LoadFailure failure;
};

// "<builtin_origin>/error.html#<secret>"
std::string error_page_address(std::string_view builtin_origin, std::string_view secret);

// Whether `shown` is the error page opened for the failure recorded with `secret`.
bool shows_failure(std::string_view shown, std::string_view builtin_origin, std::string_view secret);

// The record as the error page reads it: {"address":..., "kind":"engine"|"timeout"|"blocked"|
// "name"|"refused"|"tls", "reason":..., "own":true|false} ("reason" when the engine gave a text).
std::string failure_record_json(const LoadFailure& failure);

// What "try again" loads for a failure: its address, when that is an http or https address.
std::optional<std::string> retry_address(const LoadFailure& failure);

}  // namespace qen::platform
