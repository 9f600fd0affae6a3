#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit.hpp"

namespace qen::platform::gtk {

// The application on GTK 3, WebKitGTK 4.1 and GIO, reading the process's own command line.
std::unique_ptr<Application> create_application();
// The same with a command line of its own (argv[0] first): a test process's command line holds
// its own options, which the program would refuse as unknown.
std::unique_ptr<Application> create_application(std::vector<std::string> arguments);

}  // namespace qen::platform::gtk
