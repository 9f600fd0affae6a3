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
  // What the page says why: the engine's text, or one of its own for what the engine leaves
  // without one (no answer in time; a load the engine turned into a blank page, as it does for
  // the ports it blocks).
  enum class Kind { engine, timeout, blocked };
  std::string address;  // the address whose load failed, as the engine names it
  std::string reason;   // the engine's text (Kind::engine only)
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

// The record as the error page reads it: {"address":..., "kind":"engine"|"timeout"|"blocked",
// "reason":..., "own":true|false} ("reason" for the engine's kind only).
std::string failure_record_json(const LoadFailure& failure);

// What "try again" loads for a failure: its address, when that is an http or https address.
std::optional<std::string> retry_address(const LoadFailure& failure);

}  // namespace qen::platform
