/*
 * Turns GLib's null-terminated string lists into the user's language tags and the names of the
 * spelling dictionaries found on disk.
 */
#include "platform_gtk/languages.hpp"

#include <glib.h>

#include <filesystem>
#include <system_error>

#include "platform/languages.hpp"

namespace qen::platform::gtk {

std::vector<std::string> user_language_tags() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name)
    names.emplace_back(*name);
  return language_tags_from(names);
}

std::vector<std::string> installed_dictionaries() {
  // The engine spells through Enchant, whose Hunspell provider reads these folders.
  std::vector<std::filesystem::path> folders{std::filesystem::path(g_get_user_data_dir()) / "hunspell"};
  for (const gchar* const* dir = g_get_system_data_dirs(); dir != nullptr && *dir != nullptr; ++dir)
    folders.push_back(std::filesystem::path(*dir) / "hunspell");
  std::vector<std::string> names;
  for (const auto& folder : folders) {
    // A folder that does not exist sets the error and gives an empty range instead of throwing, so
    // the search goes on.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      // "de_DE.dic" gives "de_DE", while "de_DE.aff" is skipped; a name found in two folders is
      // listed twice.
      if (entry.path().extension() == ".dic") names.push_back(entry.path().stem().string());
    }
  }
  return names;
}

}  // namespace qen::platform::gtk
