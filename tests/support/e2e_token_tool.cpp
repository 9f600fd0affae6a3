// A window that asks the compositor for an activation token the way a launcher does: when a key
// is pressed in it, it asks GDK for a startup id for a launch (on Wayland, an xdg-activation token
// for that key press and its surface) and prints it on a line of its own, then goes on running.

#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_key(GtkWidget* window, GdkEventKey*, gpointer) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(window));
  GAppInfo* info =
      g_app_info_create_from_commandline("true", "qen-e2e-launched", G_APP_INFO_CREATE_NONE, nullptr);
  gchar* token = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr);
  std::printf("%s\n", token ? token : "");
  std::fflush(stdout);
  g_free(token);
  g_object_unref(info);
  g_object_unref(context);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "launcher");
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
