#include "platform_gtk/window_icon.hpp"

#include <gtk/gtk.h>

#include <initializer_list>

namespace qen::platform::gtk {

void set_default_window_icon() {
  GList* icons = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    // Fails only without the SVG loader of gdk-pixbuf: the windows then keep the toolkit's default.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_resource_at_scale("/app/tavu/qen/setup/icon.svg", size, size, TRUE, nullptr);
    if (icon) icons = g_list_append(icons, icon);
  }
  if (!icons) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace qen::platform::gtk
