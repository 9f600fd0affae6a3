#pragma once

#include <string>
#include <vector>

namespace qen::platform {

// The program's own texts are German when the first preferred language tag, in any case, begins
// with "de", and English otherwise: the setup page's rule, so that every text of one run agrees.
bool prefers_german(const std::vector<std::string>& languages);

// Turns locale names as the C library writes them into language tags: "de_AT.UTF-8" -> "de-AT",
// "C"/"POSIX" -> "en-US"; drops the code set and modifiers ("@euro"), removes duplicates and keeps
// the order. Names that are no language ("", "*") are left out.
std::vector<std::string> language_tags_from(const std::vector<std::string>& locale_names);

// The spelling dictionaries for the preferred language tags, from the names of the installed ones
// ("de_DE", "en_US"): for each tag its own dictionary, else its language's, else the first of
// another country of that language; in the order of the tags, each once.
std::vector<std::string> spelling_dictionaries(const std::vector<std::string>& tags,
                                               const std::vector<std::string>& installed);

}  // namespace qen::platform
