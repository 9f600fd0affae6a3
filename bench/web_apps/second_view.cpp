// The yardstick for QEN's web-app views: one GTK window with a WebKitWebView on <url>, and on
// SIGUSR1 a second view laid over it (a GtkOverlay child at 0,48 800x600) with its own profile
// (its own web context and website data manager under <profile-dir>), on the private scheme
// "memapp" that answers every request from memory: index.html is the page given, and any other
// name a small text file.
//
//   bench-web-app-second-view <url> <page-file> <profile-dir>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Filled once in main before the loop starts and then left alone, because response streams read
// straight from its buffer.
std::string page_text;
constexpr char k_small[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
GtkWidget* overlay = nullptr;
const char* profile_dir = nullptr;

// Serves the page for both "/" and "/index.html", and the small text for any other path, so no
// request is answered with an error.
void answer(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const bool page = g_strcmp0(path, "/index.html") == 0 || g_strcmp0(path, "/") == 0;
  const char* data = page ? page_text.data() : k_small;
  // The array's size counts its closing NUL, so one is taken off: 65 becomes the 64 characters
  // that are sent.
  const gsize length = page ? page_text.size() : sizeof k_small - 1;
  // The stream does not copy the bytes, and the null argument means nothing frees them. That works
  // because both sources live as long as the process.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(length), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, page ? "text/html" : "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes over the headers here, so only the response and the stream are released
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Returning TRUE tells the overlay to use this rectangle; otherwise it would place the view by its
// alignment and size request. The first 48 pixels of the main view stay uncovered.
gboolean place(GtkOverlay*, GtkWidget*, GdkRectangle* allocation, gpointer) {
  allocation->x = 0;
  allocation->y = 48;
  allocation->width = 800;
  allocation->height = 600;
  return TRUE;
}

// The order matters: the data manager can only be given to a context when it is created, and the
// context to a view likewise. The scheme is registered on the new context before the load, so its
// first request already finds `answer`. The main view's default context does not know the scheme.
gboolean add_second_view(gpointer) {
  std::string data = std::string(profile_dir) + "/data", cache = std::string(profile_dir) + "/cache";
  auto* manager =
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                               data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "memapp", answer, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "memapp");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "memapp");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
  // The show_all in main ran before this view existed, so it has to be shown by itself.
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "memapp://bench/index.html");
  return G_SOURCE_REMOVE;
}

// Drops add_second_view's own return value and keeps the signal source, so each further SIGUSR1
// adds another view at the same place.
gboolean on_signal(gpointer) {
  add_second_view(nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <url> <page-file> <profile-dir>\n", argv[0]);
    return 2;
  }
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(argv[2], &contents, &size, nullptr)) return 2;
  // Assigned with its length, so a page containing NUL bytes is kept whole.
  page_text.assign(contents, size);
  g_free(contents);
  profile_dir = argv[3];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  overlay = gtk_overlay_new();
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place), nullptr);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  GtkWidget* main_view = webkit_web_view_new();
  // The ordinary container child fills the overlay and lies beneath views added with
  // gtk_overlay_add_overlay. `place` is asked only about those.
  gtk_container_add(GTK_CONTAINER(overlay), main_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // GLib runs the callback from the main loop and not inside the signal handler, which is why it
  // may call GTK. Until this line has run, SIGUSR1 has its default action and ends the process, so
  // the sender must wait for the window.
  g_unix_signal_add(SIGUSR1, on_signal, nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(main_view), argv[1]);
  gtk_main();
  return 0;
}
