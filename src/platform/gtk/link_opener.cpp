/*
 * Asks GIO to launch the default application for an address and turns a failure into a Status with
 * GLib's message.
 */
#include "platform/gtk/link_opener.hpp"

#include <gio/gio.h>

namespace qen::platform::gtk {

Status open_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // Copied before g_clear_error frees the message.
  std::string text = error != nullptr ? error->message : "cannot open the address";
  g_clear_error(&error);
  return fail(std::move(text));
}

}  // namespace qen::platform::gtk
