// Desktop notifications through GApplication.
//
// GLib picks the notification backend itself: in a sandbox the portal, else org.gtk.Notifications
// when that name has an owner on the session bus (GNOME Shell), else org.freedesktop.Notifications.
// The program sets nothing, so every desktop gets its own.

#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/link_opener.hpp"

namespace qen::platform::gtk {
namespace {

constexpr const char* k_action = "open-notified";
constexpr std::size_t k_offers_kept = 64;

}  // namespace

void GtkToolkit::add_notification_action() {
  GSimpleAction* action = g_simple_action_new(k_action, G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_notification_action), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);
}

void GtkToolkit::on_notification_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* toolkit = static_cast<GtkToolkit*>(data);
  const std::string token = g_variant_get_string(parameter, nullptr);
  for (const auto& [number, uri] : toolkit->offered_uris_) {
    if (std::to_string(number) != token) continue;
    // As the notification says; a failure has nowhere to go but the desktop's own handler.
    (void)open_with_default_handler(uri);
    return;
  }
}

void GtkToolkit::notify(const Notification& notification) {
  QEN_LOOP_ONLY();
  // Without a session bus (a non-unique instance) there is no service to ask.
  if (!app_ || !g_application_get_dbus_connection(G_APPLICATION(app_))) return;
  auto offer = [this](const std::string& uri) {
    const std::uint64_t number = ++offered_count_;
    offered_uris_[number] = uri;
    while (offered_uris_.size() > k_offers_kept) offered_uris_.erase(offered_uris_.begin());
    return g_variant_new_string(std::to_string(number).c_str());
  };
  const std::string detailed = std::string("app.") + k_action;
  GPtr<GNotification> shown = adopt(g_notification_new(notification.title.c_str()));
  g_notification_set_body(shown.get(), notification.body.c_str());
  if (!notification.default_uri.empty()) {
    g_notification_set_default_action_and_target_value(shown.get(), detailed.c_str(),
                                                       offer(notification.default_uri));
  }
  for (const auto& [label, uri] : notification.buttons) {
    g_notification_add_button_with_target_value(shown.get(), label.c_str(), detailed.c_str(), offer(uri));
  }
  g_application_send_notification(G_APPLICATION(app_), notification.id.c_str(), shown.get());
}

}  // namespace qen::platform::gtk
