#pragma once
// The content types of the files the program serves itself: the built-in pages and the web apps.

#include <string_view>

namespace qen::platform {

// The content type by the ASCII-lower-cased extension of the name's last segment, from a fixed
// table; "application/octet-stream" for anything else (also a name that is all extension, such as
// ".htaccess").
std::string_view content_type_for(std::string_view name);

}  // namespace qen::platform
