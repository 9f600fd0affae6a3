#pragma once
// The rules of the web-app views that need no window: their labels, their place as an argument,
// which addresses an app may be placed at, and where a view may navigate.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/services.hpp"
#include "platform/types.hpp"
#include "platform/windows.hpp"
#include "url/url.hpp"

namespace qen::web_apps {

inline constexpr std::string_view k_view_label_prefix = "webapp-";
inline constexpr std::string_view k_data_dir = "data";

std::string app_view_label(std::string_view id);

// `bounds` of a call: an object with the four keys (others ignored) or an array of four numbers;
// missing or null is no bounds. Anything else is the argument error of `command`.
Result<std::optional<platform::Bounds>> bounds_argument(const Json& arguments, std::string_view command,
                                                        std::string_view key);

// Width and height raised to at least 1.
platform::Bounds at_least_one_pixel(platform::Bounds bounds);

// Whether app `id` may be placed at `address`: https outside .dezara.localhost, https on
// <id>.dezara.localhost, or dezara://<id>.
bool is_app_address(std::string_view id, const url::Url& address);

// A view's navigations: http, https and dezara go ahead; a mailto or tel address goes to the link
// opener instead; everything else is dropped.
bool app_view_navigates(platform::LinkOpener& links, const std::string& target);
platform::NavigationPolicy app_view_navigation_policy(platform::LinkOpener& links);

}  // namespace qen::web_apps
