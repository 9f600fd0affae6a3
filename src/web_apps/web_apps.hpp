#pragma once
// The web-app area's service object and its commands.

#include "platform/command_declaration.hpp"

namespace qen::web_apps {

// The area's state lives here, owned by the composition root.
class WebApps {
 public:
  WebApps() = default;
  WebApps(const WebApps&) = delete;
  WebApps& operator=(const WebApps&) = delete;

  platform::CommandDeclarations commands();
};

}  // namespace qen::web_apps
