// A desktop notification service for the end-to-end tests, on the session bus named by the
// environment:
//   qen-e2e-notifications LOG
// owns org.freedesktop.Notifications and appends one JSON line to LOG for each notification shown
// ({"id":..,"app":..,"summary":..,"body":..,"actions":[..]}); its first line, {"ready":true}, says
// the name is owned. A user's click on notification N is played by calling the test-only method
// org.qen.e2e.Notifications.Click(N), which emits ActionInvoked(N, "default") as a notification
// server does when the notification's body is clicked.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

const char* k_introspection = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.qen.e2e.Notifications">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

constexpr const char* k_path = "/org/freedesktop/Notifications";
constexpr const char* k_interface = "org.freedesktop.Notifications";

FILE* log_file = nullptr;
guint32 last_id = 0;

std::string quoted(const char* text) {
  gchar* escaped = g_strescape(text ? text : "", nullptr);
  std::string out = std::string("\"") + escaped + "\"";
  g_free(escaped);
  return out;
}

void write_line(const std::string& line) {
  std::fprintf(log_file, "%s\n", line.c_str());
  std::fflush(log_file);
}

void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (std::string(interface) == "org.qen.e2e.Notifications" && name == "Click") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    g_dbus_connection_emit_signal(connection, nullptr, k_path, k_interface, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    const guint32 id = replaces != 0 ? replaces : ++last_id;
    std::string list;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) list += (list.empty() ? "" : ",") + quoted(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    write_line("{\"id\":" + std::to_string(id) + ",\"app\":" + quoted(app) + ",\"summary\":" +
               quoted(summary) + ",\"body\":" + quoted(body) + ",\"actions\":[" + list + "]}");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    g_dbus_connection_emit_signal(connection, nullptr, k_path, k_interface, "NotificationClosed",
                                  g_variant_new("(uu)", id, 3u), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "qen-e2e", "qen", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no %s",
                                          method);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 64;
  }
  log_file = std::fopen(argv[1], "a");
  if (!log_file) return 2;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 3;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
    g_dbus_connection_register_object(bus, k_path, *interface, &vtable, nullptr, nullptr, nullptr);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", k_interface, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != 1) {
    std::fprintf(stderr, "cannot own %s\n", k_interface);
    return 4;
  }
  write_line("{\"ready\":true}");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
