// The keyboard of a test under GNOME's compositor (mutter), which has no test extension of its
// own: a session of its RemoteDesktop D-Bus interface, kept for as long as this process runs
// (mutter ends a session when its caller leaves the bus). Commands come through a FIFO, one per
// line: "key <keysym> <1|0>" presses or releases a key; "sync" answers "ok" on the answer FIFO
// once every key before it has been handed to the compositor.
//
//   qen-e2e-keys COMMAND_FIFO ANSWER_FIFO READY_FD

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr const char* k_bus_name = "org.gnome.Mutter.RemoteDesktop";

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, k_bus_name, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s: %s\n", method, error ? error->message : "failed");
    std::exit(1);
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s COMMAND_FIFO ANSWER_FIFO READY_FD\n", argv[0]);
    return 64;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "");
    return 1;
  }
  // The compositor may still be claiming its name on the bus.
  GVariant* created = nullptr;
  for (int attempt = 0; attempt < 300 && !created; ++attempt) {
    created = g_dbus_connection_call_sync(bus, k_bus_name, "/org/gnome/Mutter/RemoteDesktop", k_bus_name,
                                          "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
                                          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!created) g_usleep(100 * 1000);
  }
  if (!created) {
    std::fprintf(stderr, "no RemoteDesktop session\n");
    return 1;
  }
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  const std::string interface = std::string(k_bus_name) + ".Session";
  g_variant_unref(call(bus, session.c_str(), interface.c_str(), "Start", nullptr));
  // The compositor makes the session's keyboard at its first key, and a window that has the focus
  // by then gets the keys held at that moment only as its entry state, not as presses: a shift
  // key pressed and let go now makes the keyboard before any window exists.
  for (bool down : {true, false})
    g_variant_unref(call(bus, session.c_str(), interface.c_str(), "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", 0xffe1u, down)));

  const int ready = std::atoi(argv[3]);
  dprintf(ready, "ready\n");
  close(ready);

  // Opened for writing too, so the FIFO never reaches its end between two writers: a test's
  // commands are never lost to a reader that is just closing.
  FILE* commands = std::fopen(argv[1], "r+");
  if (!commands) return 1;
  {
    char line[256];
    while (std::fgets(line, sizeof line, commands)) {
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "key") {
        unsigned long keysym = 0;
        int down = 0;
        in >> keysym >> down;
        g_variant_unref(call(bus, session.c_str(), interface.c_str(), "NotifyKeyboardKeysym",
                             g_variant_new("(ub)", static_cast<guint32>(keysym), down != 0)));
      } else if (word == "sync") {
        // Every call above has had its reply: the compositor has the keys.
        FILE* answer = std::fopen(argv[2], "w");
        if (!answer) return 1;
        std::fputs("ok\n", answer);
        std::fclose(answer);
      }
    }
  }
  return 0;
}
