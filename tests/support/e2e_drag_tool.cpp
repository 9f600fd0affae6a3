// A drag source in a program of its own, for the tests of drops: a small window at a given place
// on the screen that offers one file (as text/uri-list, as a file manager does) to whatever the
// pointer drags it onto. The test moves the pointer with xdotool; this program says on its output
// what happened, one line each, so the test waits on the drag's events and never on a clock:
//   shown              the window is on the screen
//   answered <action>  a target under the pointer has answered with a new action (0: refused)
//   ended <taken>      the drag is over (1: the target took the drop, 0: it did not)
//
// qen-e2e-drag <file> <x> <y>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string uri;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
  const std::string line = "answered " + std::to_string(static_cast<int>(action));
  say(line.c_str());
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer) {
  say(gdk_drag_drop_succeeded(context) ? "ended 1" : "ended 0");
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  say("shown");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: qen-e2e-drag <file> <x> <y>\n");
    return 2;
  }
  gchar* file_uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (file_uri == nullptr) return 2;
  uri = file_uri;
  g_free(file_uri);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), gtk_label_new("report.txt"));
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
