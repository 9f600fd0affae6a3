#pragma once
// The path resolver on the shell's known folders.

#include <filesystem>

#include "base/result.hpp"

namespace qen::platform::win32 {

// The roaming application-data folder (%APPDATA%) joined with the bundle identifier.
Result<std::filesystem::path> app_data_dir();
// The local application-data folder (%LOCALAPPDATA%) joined with the bundle identifier.
Result<std::filesystem::path> app_local_data_dir();
// The user's Downloads folder, wherever the user moved it. Not checked for existence.
Result<std::filesystem::path> user_downloads_dir();

}  // namespace qen::platform::win32
