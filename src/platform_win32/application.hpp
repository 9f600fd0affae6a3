#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/toolkit.hpp"

namespace qen::platform::win32 {

// The application on Win32, reading the process's own command line.
std::unique_ptr<Application> create_application();
// The same with a command line of its own (the program first), for tests.
std::unique_ptr<Application> create_application(std::vector<std::string> arguments);

// The process's arguments in UTF-8, as CommandLineToArgvW splits its command line.
std::vector<std::string> process_arguments();

}  // namespace qen::platform::win32
