#include "platform_gtk/link_opener.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <linux/close_range.h>

#include "platform_gtk/gobject.hpp"

namespace qen::platform::gtk {
namespace {

// Where GIO would open the address through the desktop portal instead of spawning a handler.
bool uses_portal() {
  return g_strcmp0(g_getenv("GTK_USE_PORTAL"), "1") == 0 ||
         g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP") != nullptr;
}

// The handler g_app_info_launch_default_for_uri would choose: the scheme's first, a file's by its
// content type after that.
GPtr<GAppInfo> default_handler(const std::string& uri) {
  GPtr<GAppInfo> app;
  if (char* scheme = g_uri_parse_scheme(uri.c_str())) {
    if (*scheme != '\0') app = adopt(g_app_info_get_default_for_uri_scheme(scheme));
    g_free(scheme);
  }
  if (!app) {
    GPtr<GFile> file = adopt(g_file_new_for_uri(uri.c_str()));
    app = adopt(g_file_query_default_handler(file.get(), nullptr, nullptr));
  }
  return app;
}

void reap(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

void watch_child(GDesktopAppInfo*, GPid pid, gpointer) { g_child_watch_add(pid, reap, nullptr); }

}  // namespace

// GIO spawns a handler by fork unless it may leave descriptors open: fork copies the page tables
// of the whole program, which during a document hand-over holds the document twice (measured: 30
// to 60 ms per launch from a process of 300 MB, against 3 to 12 ms by posix_spawn). So the
// handler is spawned with descriptors left open, after every descriptor of the program beyond the
// standard three has been marked close-on-exec, which GLib, the engine and the standard library
// already do for their own; what is created without that flag in the instant between the two
// could reach the handler.
Status open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  GPtr<GAppInfo> app = uses_portal() ? GPtr<GAppInfo>() : default_handler(uri);
  bool launched = false;
  if (app && G_IS_DESKTOP_APP_INFO(app.get()) && close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_LEAVE_DESCRIPTORS_OPEN);
    launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, flags,
                                                         nullptr, nullptr, watch_child, nullptr, &error);
  } else {
    // No handler (GIO's own text says so), the portal, or another kind of application.
    launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  }
  if (launched) return {};
  std::string text = error != nullptr ? error->message : "cannot open the address";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace qen::platform::gtk
