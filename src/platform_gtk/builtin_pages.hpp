#pragma once
// The built-in pages: files of the compiled-in resources, served on the built-in origin.

#include <optional>
#include <string>
#include <string_view>

namespace qen::platform::gtk {

// A file of the built-in resources by its path under the resource root ("/js/qen-bridge.js").
std::optional<std::string> builtin_resource(std::string_view path);
// The file name of the built-in page a path of the built-in origin names ("/" names the index),
// and the page itself, if it names one.
std::string builtin_page_name(std::string_view path);
std::optional<std::string> builtin_page(std::string_view path);

}  // namespace qen::platform::gtk
