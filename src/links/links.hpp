#pragma once
// Link policy: which outside addresses a page may hand to the system's default handler.

#include <string_view>

#include "base/result.hpp"
#include "platform/command_declaration.hpp"

namespace qen::links {

// Hands a web or mail address to the link opener in its parsed serialization. "invalid url" when
// it is no absolute URL, "only web and mail links" for any scheme but http, https and mailto, or the
// opener's error text.
Status open_url(platform::LinkOpener& links, std::string_view url);

// The area's service object; link policy keeps no state of its own.
class Links {
 public:
  Links() = default;
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  platform::CommandDeclarations commands();
};

}  // namespace qen::links
