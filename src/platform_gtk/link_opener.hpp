#pragma once

#include <string>

#include "base/result.hpp"

namespace qen::platform::gtk {

// Opens an address, or a file given as a file:// URI, with the user's default handler for its
// scheme or content type (mimeapps.list, .desktop files). The error text is GIO's own message.
// Any thread: the launch only spawns the handler and does not wait for it.
Status open_with_default_handler(const std::string& uri);

}  // namespace qen::platform::gtk
