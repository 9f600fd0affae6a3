#pragma once
// The page bridge: who is calling, decided from a call's head alone, and the call it carries.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/command.hpp"
#include "platform/permissions.hpp"
#include "platform/scheme.hpp"
#include "url/url.hpp"

namespace qen::platform::gtk {

// The header in which the page-side API sends its secret of this run with every call.
inline constexpr const char* k_bridge_header = "x-qen-bridge";
// Where the toolkit writes that secret into the page-side API's source.
inline constexpr std::string_view k_bridge_token_marker = "@@QEN_BRIDGE_TOKEN@@";

// The page a view shows now, as the permission store judges it.
struct CurrentPage {
  std::string origin;
  bool builtin = false;
  std::optional<url::Url> address;  // unset for the built-in pages

  Caller caller(const std::string& window_label) const { return Caller{window_label, builtin, address}; }
};
std::optional<CurrentPage> current_page(WebKitWebView* web_view);

// Whether an address is the command endpoint, which is for fetch calls only, never a page.
bool is_endpoint(std::string_view address);

// The two secrets of a run: one only the built-in pages' copy of the page-side API holds, one the
// copy that every other page gets.
struct BridgeTokens {
  std::string builtin;
  std::string page;
};
BridgeTokens new_bridge_tokens();
// The page-side API's source with `token` written in.
std::string bridge_source_with(std::string source, const std::string& token);

// The caller of a call whose view shows `shown`, from the call's headers alone, before its body is
// touched; nullopt when the call is not the page-side API's of the page the view shows.
std::optional<Caller> caller_from_head(const Headers& headers, const std::optional<CurrentPage>& shown,
                                       const std::string& window_label, const BridgeTokens& tokens);

// The call a permitted request carries: JSON arguments (an object) or raw bytes.
Result<CommandCall> decode_call(const std::string& command, Headers headers, std::string body);

SchemeResponse json_answer(int status, const Json& value);
// The one answer for a name that no command answers to.
SchemeResponse command_not_found(const std::string& command);
SchemeResponse preflight_answer(const Headers& headers);

}  // namespace qen::platform::gtk
