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
// $XDG_CACHE_HOME (or ~/.cache) joined with the bundle identifier: where the engine keeps the
// main view's cache.
Result<std::filesystem::path> app_cache_dir();

// Makes `dir`, and any of its parents that are missing, a folder that only its owner may enter
// (0700), whatever the umask: the data folder holds the server choice, the kept documents and the
// web apps' profiles, which are no business of the computer's other users, as a browser's profile
// is not. A folder of this user's that exists already loses what others may do in it (and any
// set-id or sticky bit); what its owner may do is kept. One of another user's is left as it is.
Status make_private_folder(const std::filesystem::path& dir);
// The folder the engine saves a download in by its own choice: the Downloads folder, else the
// home folder.
std::filesystem::path engine_download_folder();

}  // namespace qen::platform::gtk
