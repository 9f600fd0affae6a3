#pragma once
// Switching the app to another server: the commands behind the setup page's round trip.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/toolkit.hpp"
#include "server/server_access.hpp"

namespace qen::server {

// Grants `origin` its permissions, taking them from every other server, then navigates `view_label` to the
// origin's root. Fails with "invalid" when the origin does not parse, or with the toolkit's refusal.
Status switch_to_server(platform::Toolkit& toolkit, ServerAccess& access, const std::string& view_label,
                        const std::string& origin);

// Stores the server named by `url` (typed text) and switches the calling view to it. Fails with
// "invalid" or "insecure" before anything changes, or with the platform's error text.
Status set_server(platform::Toolkit& toolkit, ServerAccess& access, const std::string& view_label,
                  std::string_view url);

// Goes back to the default server: deletes server.json and switches the calling view.
Status reset_server(platform::Toolkit& toolkit, ServerAccess& access, const std::string& view_label);

// {"origin":..., "defaultOrigin":..., "isDefault":...}, in this order. Never fails.
Json server_info(const platform::Toolkit& toolkit);

// The setup page's address: the built-in origin followed by "/index.html".
std::string setup_page_address(const platform::Toolkit& toolkit);

// Shows the setup page in the calling view; stores nothing.
Status choose_server(platform::Toolkit& toolkit, const std::string& view_label);

}  // namespace qen::server
