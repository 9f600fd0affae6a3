#pragma once
// Facts about the windowing system that need its own headers, kept in one small file: X11's
// headers define macros (Status, None, Bool) that clash with this program's names.

#include <gdk/gdk.h>

namespace qen::platform::gtk {

// Whether a program may read and set its windows' positions: X11 allows it, Wayland does not
// (positions there are the compositor's alone and read back as 0, 0).
bool can_place_windows(GdkDisplay* display);

}  // namespace qen::platform::gtk
