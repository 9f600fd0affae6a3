#pragma once

namespace qen::platform::gtk {

// Gives every window the program's icon `name` (the application id, as installed into the icon
// theme). An installed program's icon comes from the theme, which GTK reads when a window is
// realised, from its ready-drawn sizes; only where the theme lacks it (a build run in place) is it
// drawn from the compiled-in SVG, at the sizes task bars and window lists use, once the loop is
// idle. After GTK has started (the application's startup).
void set_default_window_icon(const char* name);

}  // namespace qen::platform::gtk
