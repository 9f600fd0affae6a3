#include "platform_gtk/window_icon.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <initializer_list>

namespace qen::platform::gtk {

namespace {

void set_icons_drawn_at(std::initializer_list<int> sizes) {
  GList* icons = nullptr;
  for (int size : sizes) {
    // Fails only without the SVG loader of gdk-pixbuf: the windows then keep the toolkit's default.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_resource_at_scale("/app/tavu/qen/setup/icon.svg", size, size, TRUE, nullptr);
    if (icon) icons = g_list_append(icons, icon);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

void set_default_window_icon() {
  // Only X11 carries a window's icon as pixels; a Wayland compositor takes it from the desktop
  // entry, and GDK drops what it would be given.
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  // Drawing the SVG at seven sizes took 8 to 9 ms before the first window, one size 5 ms (most of
  // it loading the SVG loader). Naming the installed theme's icon instead costs as much (GTK then
  // reads the theme and every size it has, up to 256 pixels, when the window is realised). So the
  // first window gets one size at once, which also makes it a window that follows the default
  // icon; the other sizes follow once the loop is idle, and GTK hands them to every such window.
  set_icons_drawn_at({48});
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer) -> gboolean {
        set_icons_drawn_at({16, 24, 32, 48, 64, 128, 256});
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace qen::platform::gtk
