#pragma once
// The path resolver on GLib's XDG folders.

#include <filesystem>

#include "base/result.hpp"

namespace qen::platform::gtk {

// $XDG_DATA_HOME (or ~/.local/share) joined with the bundle identifier. GLib reads the
// environment once, at the first call of the process.
Result<std::filesystem::path> app_data_dir();
// The same folder: Linux has no separate local (non-roaming) data folder.
Result<std::filesystem::path> app_local_data_dir();
// The Downloads entry of the user's user-dirs.dirs. GLib does not guess one: without the file or
// the entry there is none, and that is an error here. The folder is not checked for existence.
Result<std::filesystem::path> user_downloads_dir();
// The folder the engine saves a download in by its own choice: the Downloads folder, else the
// home folder.
std::filesystem::path engine_download_folder();

}  // namespace qen::platform::gtk
