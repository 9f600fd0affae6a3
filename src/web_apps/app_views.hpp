#pragma once
// The rules of the web-app views that need no window: their labels, their place as an argument,
// which addresses an app may be placed at, and where a view may navigate.

#include <functional>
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
// opener instead when the user's own click or key started it (`by_user`), as the main view's
// links do; everything else is dropped.
bool app_view_navigates(platform::LinkOpener& links, const std::string& target, bool by_user);
platform::NavigationPolicy app_view_navigation_policy(platform::LinkOpener& links);

// Whether `page` lies on the site of `placed`, the address the app was placed at: the same scheme
// and host (with its port). The app scheme's addresses have no tuple origin, so the parts are
// compared themselves.
bool is_app_page(std::string_view page, std::string_view placed);

// The address app `id` was last placed at, if any.
using PlacedAddress = std::function<std::optional<std::string>()>;
// An app's view shows only its own site's pages in its top frame: a page there is the app's
// whatever its address, so a view sent elsewhere (the server's pages, the built-in pages, another
// app) would show that page without its rights and with the app in charge. Such a load is dropped
// and the view stays where it was; a link the user clicked there goes to the link opener instead,
// as the main view's outside links do.
platform::TopPagePolicy app_view_top_pages(PlacedAddress placed);
platform::LinkClickPolicy app_view_link_clicks(platform::LinkOpener& links, PlacedAddress placed);

}  // namespace qen::web_apps
