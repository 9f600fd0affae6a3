/*
 * Hands the user's language names from GLib, in the order GLib lists them, to language_tags_from,
 * which makes the tags.
 */
#include "platform/gtk/languages.hpp"

#include <glib.h>

#include "platform/languages.hpp"

namespace qen::platform::gtk {

std::vector<std::string> user_language_tags() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name)
    names.emplace_back(*name);
  return language_tags_from(names);
}

}  // namespace qen::platform::gtk
