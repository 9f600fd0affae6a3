#pragma once

#include <memory>

#include "platform/toolkit.hpp"

namespace qen::platform::gtk {

// The application on GTK 3, WebKitGTK 4.1 and GIO.
std::unique_ptr<Application> create_application();

}  // namespace qen::platform::gtk
