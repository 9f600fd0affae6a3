/*
 * Finds the user's folders through GLib and makes folders private to their owner. The lookups only
 * build paths; make_private_folder alone creates folders or changes their modes.
 */
#include "platform_gtk/paths.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/identity.hpp"

namespace qen::platform::gtk {

Result<std::filesystem::path> app_data_dir() {
  const char* base = g_get_user_data_dir();
  // An empty base would leave a path relative to the working directory.
  if (base == nullptr || *base == '\0') return fail("no user data folder");
  return std::filesystem::path(base) / std::string(qen::identity::bundle_identifier);
}

Result<std::filesystem::path> app_local_data_dir() { return app_data_dir(); }

Result<std::filesystem::path> user_downloads_dir() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || *folder == '\0') return fail("no Downloads folder");
  return std::filesystem::path(folder);
}

Result<std::filesystem::path> app_cache_dir() {
  const char* base = g_get_user_cache_dir();
  if (base == nullptr || *base == '\0') return fail("no user cache folder");
  return std::filesystem::path(base) / std::string(qen::identity::bundle_identifier);
}

Status make_private_folder(const std::filesystem::path& dir) {
  constexpr mode_t k_private = S_IRWXU;
  std::vector<std::filesystem::path> missing;
  // Zeroed, so an empty `dir`, which skips the loop, is refused below as not a folder.
  struct stat info {};
  std::filesystem::path at = dir;
  // Climbs to the nearest folder that exists, noting the missing ones deepest first. With only /a
  // there, /a/b/c notes c, then b, and they are made in reverse.
  while (!at.empty() && ::stat(at.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(at.string() + ": " + files::os_error_text(errno));
    missing.push_back(at);
    // The root is its own parent, so the climb would never end there.
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made the folder since the check above.
    if (::mkdir(it->c_str(), k_private) != 0 && errno != EEXIST)
      return fail(it->string() + ": " + files::os_error_text(errno));
    // mkdir takes the umask off the mode; the folder is to be private whatever the umask says.
    if (::chmod(it->c_str(), k_private) != 0) return fail(it->string() + ": " + files::os_error_text(errno));
  }
  // After a climb `info` describes a parent, which must not be changed.
  if (!missing.empty()) return {};
  if (!S_ISDIR(info.st_mode)) return fail(dir.string() + ": " + files::os_error_text(ENOTDIR));
  // Only what others may do is taken away: a folder its owner made read-only stays so.
  const mode_t mode = info.st_mode & 07777;
  // 0755 becomes 0700 and 0550 becomes 0500, while 0700 needs no call.
  if (info.st_uid == ::geteuid() && (mode & 07077) != 0 && ::chmod(dir.c_str(), mode & S_IRWXU) != 0)
    return fail(dir.string() + ": " + files::os_error_text(errno));
  return {};
}

// Turns the missing Downloads entry, an error above, into the home folder.
std::filesystem::path engine_download_folder() {
  if (auto downloads = user_downloads_dir()) return *downloads;
  return std::filesystem::path(g_get_home_dir());
}

}  // namespace qen::platform::gtk
