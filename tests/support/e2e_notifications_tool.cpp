// A notification server for end-to-end tests: owns org.freedesktop.Notifications on the test's
// session bus, as a desktop's notification daemon does, and writes each notification it is given
// as one JSON line to a log; a second command makes it report a click on one of its actions.
//   qen-e2e-notifications serve LOG           (the first line of LOG says it is ready)
//   qen-e2e-notifications invoke ID ACTION    (emits ActionInvoked(ID, ACTION) from the server)

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// The same string is both the bus name and the interface name, so it appears in either role in the
// calls below.
constexpr const char* k_name = "org.freedesktop.Notifications";
constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr const char* k_test_interface = "app.tavu.qen.Test";

// GDBus checks incoming calls against this description before on_call runs, so the argument types
// here and the format strings there must change together. Notify's inputs, for example, add up to
// (susssasa{sv}i).
constexpr const char* k_introspection = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
    </method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
  <interface name='app.tavu.qen.Test'>
    <method name='Invoke'><arg type='u' direction='in'/><arg type='s' direction='in'/></method>
  </interface>
</node>)";

std::string g_log;
// Raised before use, so the first notification gets 1. Zero stays free, since in Notify it means
// that nothing is replaced.
guint32 g_next_id = 0;

// Opens, appends and closes on each call, so a test can read the log while the server runs. dump()
// without an indent escapes line breaks inside strings, which keeps one record on one line.
void append(const nlohmann::json& line) {
  std::ofstream(g_log, std::ios::app) << line.dump() << "\n" << std::flush;
}

// Serves both interfaces of the object. Each branch must answer the invocation exactly once,
// because answering also gives up the handler's reference to it and a caller left without an
// answer would wait for its timeout.
void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (std::string(interface) == k_test_interface && name == "Invoke") {
    guint32 id = 0;
    const gchar* action = nullptr;
    // "&s" lends a pointer into `parameters`, so `action` is not freed.
    g_variant_get(parameters, "(u&s)", &id, &action);
    // With no destination the signal goes to every subscriber. It is sent before the reply, and
    // the id is passed on without checking that it was ever given out.
    g_dbus_connection_emit_signal(connection, nullptr, k_path, k_name, "ActionInvoked",
                                  g_variant_new("(us)", id, action), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "qen-e2e", "qen", "1", "1.2"));
  } else if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The strings are borrowed from `parameters`, but "@as" and "@a{sv}" return new references,
    // which are released further down.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    // A replacement keeps its id and leaves the counter alone: after 1 and 2, a call that replaces
    // 1 is logged as 1 again, and the next new one gets 3.
    const guint32 id = replaces != 0 ? replaces : ++g_next_id;
    nlohmann::json line = {{"id", id}, {"app", app}, {"summary", summary}, {"body", body}};
    line["actions"] = nlohmann::json::array();
    gsize n = 0;
    // Only the array is allocated here; its strings belong to `actions`. So g_free takes the array
    // alone, and `actions` must live until the strings are copied into the JSON.
    const gchar** strv = g_variant_get_strv(actions, &n);
    for (gsize i = 0; i < n; ++i) line["actions"].push_back(strv[i]);
    g_free(strv);
    const gchar* entry = nullptr;
    // The lookup fails if the hint is absent or is not a string, and the record then has no
    // "desktop_entry" key.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) line["desktop_entry"] = entry;
    g_variant_unref(actions);
    g_variant_unref(hints);
    // Logged before the reply, so once the sender has its id the line can already be read.
    append(line);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

int serve(const std::string& log) {
  g_log = log;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Both interfaces are registered before the name is requested, so whoever sees the name appear
  // finds the object in place.
  for (int i = 0; node->interfaces[i]; ++i) {
    g_dbus_connection_register_object(bus, k_path, node->interfaces[i], &vtable, nullptr, nullptr, nullptr);
  }
  // Without queueing, a name that is already taken gives a result other than 1 at once, instead of
  // leaving this process in line for it. A failed call leaves `result` at 0 and ends in the same
  // error.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", k_name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  if (result != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "could not own %s\n", k_name);
    return 1;
  }
  g_variant_unref(reply);
  // Written only once the name is owned. Calls that arrive before the loop starts are held until
  // it runs.
  append({{"ready", true}});
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing here quits the loop, so the server runs until it is ended from outside.
  g_main_loop_run(loop);
  return 0;
}

// Runs in a second process and reaches the server over the bus. The call blocks until on_call has
// replied, so a return of 0 means the signal was already emitted.
int invoke(guint32 id, const std::string& action) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 1;
  GVariant* reply = g_dbus_connection_call_sync(bus, k_name, k_path, k_test_interface, "Invoke",
                                                g_variant_new("(us)", id, action.c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  g_variant_unref(reply);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Argument counts must match exactly. Anything else prints the usage and returns 2, which keeps
  // it apart from the 1 of a failed bus call.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "serve" && argc == 3) return serve(argv[2]);
  if (command == "invoke" && argc == 4) return invoke(static_cast<guint32>(std::stoul(argv[2])), argv[3]);
  std::fprintf(stderr, "usage: %s serve LOG | invoke ID ACTION\n", argv[0]);
  return 2;
}
