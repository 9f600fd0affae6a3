/*
 * Tells X11 displays from all others; a null display yields false.
 */
#include "platform_gtk/window_system.hpp"

#include <gdk/gdkx.h>

namespace qen::platform::gtk {

bool can_place_windows(GdkDisplay* display) { return display != nullptr && GDK_IS_X11_DISPLAY(display); }

}  // namespace qen::platform::gtk
