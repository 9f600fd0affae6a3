#pragma once

#include <string>
#include <vector>

namespace qen::platform::win32 {

// The user's preferred UI languages as tags ("de-AT", "en-US"), most preferred first, as the
// system's language settings list them (GetUserPreferredUILanguages); "en-US" when it lists none.
std::vector<std::string> user_language_tags();

}  // namespace qen::platform::win32
