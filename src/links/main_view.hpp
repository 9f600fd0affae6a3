#pragma once
// The main view's links to other sites: a link the user clicks to another site than the current
// server's opens in the system's browser while the view stays where it is, and the window says
// which site the view shows when that is not the server's (a sign-in through another origin).

#include <functional>
#include <string>
#include <string_view>

#include "platform/toolkit.hpp"

namespace qen::links {

enum class LinkClickTarget { view, outside };

// Where a link the user clicked in the top document goes: outside when the target's origin is
// neither the current server's, nor the built-in one, nor that of the page it was clicked on (a
// sign-in page of another site keeps its own links). Addresses that do not parse stay in the view,
// where the engine refuses them itself.
LinkClickTarget link_click_target(std::string_view target, std::string_view from,
                                  std::string_view server_origin, std::string_view builtin_origin);

// The main view's policy for link clicks: an outside one is handed to the link opener under the
// rules of open_url (a link it refuses opens nowhere) and the view stays; the opener's failures
// are ignored, as for new windows. `server_origin` is read at each click.
platform::LinkClickPolicy main_view_link_clicks(platform::LinkOpener& links,
                                                std::function<std::string()> server_origin,
                                                std::string builtin_origin);

// The main view's context menu for a link: "Open Link" only where a click would keep it in the view,
// "Open Link in Browser" (the mail program for mailto) where open_url would hand it over, which it
// then does; no item loads another site in the view.
platform::LinkMenuOffer link_menu_offer(const platform::LinkClick& link, std::string_view server_origin,
                                        std::string_view builtin_origin);
platform::LinkMenuPolicy main_view_link_menu(platform::LinkOpener& links,
                                             std::function<std::string()> server_origin,
                                             std::string builtin_origin);

// Whether `address` is on the server `server_origin`.
bool is_server_address(std::string_view address, std::string_view server_origin);

// `product` on the server's and the built-in pages (and before anything is shown), otherwise
// "<product> – <host>" with the host (and port) of the site shown.
std::string window_title(std::string_view product, std::string_view shown, std::string_view server_origin,
                         std::string_view builtin_origin);

}  // namespace qen::links
