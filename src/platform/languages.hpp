#pragma once

#include <string>
#include <vector>

namespace qen::platform {

// Turns locale names as the C library writes them into language tags: "de_AT.UTF-8" -> "de-AT",
// "C"/"POSIX" -> "en-US"; drops the code set and modifiers ("@euro"), removes duplicates and keeps
// the order. Names that are no language ("", "*") are left out.
std::vector<std::string> language_tags_from(const std::vector<std::string>& locale_names);

}  // namespace qen::platform
