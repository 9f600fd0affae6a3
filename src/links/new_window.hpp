#pragma once
// What a view does with a page's request for a new window: it never gets one; a web or mail
// address goes to the system's default handler instead.

#include <string>

#include "platform/toolkit.hpp"

namespace qen::links {

// Hands `url` to the link opener when it may go there (only http, https, mailto and tel, judged on
// the parsed URL's scheme); drops it otherwise. The opener's failures
// are ignored: the page asked for a window and gets none either way.
void open_new_window_request(platform::LinkOpener& links, const std::string& url);

// The new-window policy of the main view and the web-app views.
platform::NewWindowHandler new_window_policy(platform::LinkOpener& links);

}  // namespace qen::links
