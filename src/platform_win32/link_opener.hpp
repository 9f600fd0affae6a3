#pragma once

#include <string>

#include "base/result.hpp"

namespace qen::platform::win32 {

// Opens an address, or a file given as a file:// URI, with the user's default handler for its
// scheme or file type (ShellExecuteExW's "open"). The error text is the system's own. Any thread:
// the shell starts the handler and does not wait for it.
Status open_with_default_handler(const std::string& uri);

}  // namespace qen::platform::win32
