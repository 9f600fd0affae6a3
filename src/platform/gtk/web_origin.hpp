#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qen::url {
class Url;
}

namespace qen::platform::gtk {

// The origin of an address as the engine serializes it in an `Origin` header:
// "scheme://host[:port]", the port only when it is not the scheme's default. Addresses without a
// host (about:blank, data:) have no such origin.
std::optional<std::string> web_origin(std::string_view uri);
std::optional<std::string> web_origin(const url::Url& parsed);

}  // namespace qen::platform::gtk
