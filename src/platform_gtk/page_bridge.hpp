#pragma once
// The page bridge: who is calling, decided from a call's head alone, and the call it carries.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/bridge_answer.hpp"
#include "platform/caller.hpp"
#include "platform/command.hpp"
#include "platform/permissions.hpp"
#include "platform/scheme.hpp"
#include "url/url.hpp"

namespace qen::platform::gtk {

// The header in which the bridge's trusted half sends its secret of this run with every call.
inline constexpr const char* k_bridge_header = "x-qen-bridge";
// Where the toolkit writes that secret into the trusted half's source.
inline constexpr std::string_view k_bridge_token_marker = "@@QEN_BRIDGE_TOKEN@@";
// The script world the trusted half runs in, apart from the page's own.
inline constexpr const char* k_bridge_world = "qen";

using CurrentPage = ShownOrigin;
std::optional<CurrentPage> current_page(WebKitWebView* web_view);

// The page a view shows, parsed again only when the view's address has changed since the last
// call: every call of a page asks, and the address changes only with a navigation.
class ShownPage {
 public:
  const std::optional<CurrentPage>& of(WebKitWebView* web_view);

 private:
  std::string address_;
  std::optional<CurrentPage> page_;
};

// Whether an address is the command endpoint, which is for fetch calls only, never a page.
bool is_endpoint(std::string_view address);

BridgeSecrets new_bridge_secrets();

// `bytes` bytes from the kernel's randomness, as lower-case hex: the program's secrets.
std::string random_hex(std::size_t bytes);
// The trusted half's source with `secret` written in.
std::string bridge_source_with(std::string source, const std::string& secret);

// Whether a request of this content type (nullptr: none) carries JSON arguments, not raw bytes.
bool carries_arguments(const char* content_type);
// The call of a permitted request that carries JSON arguments, which must be an object.
Result<CommandCall> decode_call(const std::string& command, std::string_view body);

// The one answer for a name that no command answers to.
SchemeResponse command_not_found(const std::string& command);
// `wanted` is the Access-Control-Request-Headers value, nullptr when absent.
SchemeResponse preflight_answer(const char* wanted);

}  // namespace qen::platform::gtk
