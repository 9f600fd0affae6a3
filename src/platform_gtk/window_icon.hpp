#pragma once

namespace qen::platform::gtk {

// Gives every window the program's icon, drawn from the compiled-in SVG at the sizes window
// managers and task bars ask for, so it shows whether or not the icon theme has it installed.
// After GTK has started (the application's startup).
void set_default_window_icon();

}  // namespace qen::platform::gtk
