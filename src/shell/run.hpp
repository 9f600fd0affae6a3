#pragma once

#include "platform/toolkit.hpp"

namespace qen::shell {

// Assembles the application (services, the dezara scheme, the command dispatcher, the start-up
// step, the built-in configuration) and runs its event loop; returns the process's exit status.
int run(platform::Application& app);

// The start-up step, run once on the event-loop thread when the loop is ready.
Status setup(platform::Toolkit& toolkit);

// The single-instance hand-over: brings the main window to the front.
void focus_main_window(platform::Toolkit& toolkit);

}  // namespace qen::shell
