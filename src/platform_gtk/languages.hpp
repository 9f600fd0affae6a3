#pragma once

#include <string>
#include <vector>

namespace qen::platform::gtk {

// The user's preferred UI languages as tags, most preferred first, from g_get_language_names()
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); "C" becomes "en-US" and so always ends the list.
std::vector<std::string> user_language_tags();

// The names of the spelling dictionaries installed for the engine ("de_DE", "en_US").
std::vector<std::string> installed_dictionaries();

}  // namespace qen::platform::gtk
