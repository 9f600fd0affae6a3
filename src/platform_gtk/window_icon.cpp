#include "platform_gtk/window_icon.hpp"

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

void set_default_window_icon(const char* name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme && gtk_icon_theme_has_icon(theme, name)) {
    gtk_window_set_default_icon_name(name);
    return;
  }
  // Drawing the SVG at seven sizes costs some 17 ms at every start, most of it for the largest
  // ones. The first window gets one small size at once (under a millisecond), which also makes it
  // a window that follows the default icon; the others follow once the loop is idle, and GTK then
  // hands them to every window that shows the default.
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
