#include "platform_gtk/paths.hpp"

#include <glib.h>

#include <string>

#include "base/identity.hpp"

namespace qen::platform::gtk {

Result<std::filesystem::path> app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return fail("no user data folder");
  return std::filesystem::path(base) / std::string(qen::identity::bundle_identifier);
}

Result<std::filesystem::path> app_local_data_dir() { return app_data_dir(); }

Result<std::filesystem::path> user_downloads_dir() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || *folder == '\0') return fail("no Downloads folder");
  return std::filesystem::path(folder);
}

std::filesystem::path engine_download_folder() {
  if (auto downloads = user_downloads_dir()) return *downloads;
  return std::filesystem::path(g_get_home_dir());
}

}  // namespace qen::platform::gtk
