#pragma once
// The built-in error page's address: the failed load's address and the engine's text travel in
// its query, so the page needs no command to learn them, and the query is all any page that
// navigates to it can set. The page shows both as text only.

#include <optional>
#include <string>
#include <string_view>

namespace qen::platform {

inline constexpr std::string_view k_error_page_path = "/error.html";

struct LoadFailure {
  // What the page says why: the engine's text, or one of its own for what the engine leaves
  // without one (no answer in time; a load the engine turned into a blank page, as it does for
  // the ports it blocks).
  enum class Kind { engine, timeout, blocked };
  std::string address;  // the address whose load failed, as the engine names it
  std::string reason;   // the engine's text (Kind::engine only)
  Kind kind = Kind::engine;
};

// "<builtin_origin>/error.html?address=...&reason=..." or "...&kind=timeout" / "...&kind=blocked"
// (form-encoded, so no character of either text can start a parameter of its own).
std::string error_page_address(std::string_view builtin_origin, const LoadFailure& failure);

// For an address of the error page: the failed address it names, when that is an http or https
// address (what "try again" loads). Anything else, another page's address included: none.
std::optional<std::string> retry_address(std::string_view shown, std::string_view builtin_origin);

}  // namespace qen::platform
