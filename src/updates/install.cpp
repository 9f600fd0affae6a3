/*
 * Ties a package file's life to its PackageFile object and builds the name prefix by which
 * leftovers are found again.
 */
#include "updates/install.hpp"

#include <system_error>

#include "base/files.hpp"

namespace qen::updates {

// Marks the source as installed, so only the new owner's destructor removes the file.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), installed_(std::exchange(other.installed_, true)) {}

PackageFile::~PackageFile() {
  if (installed_ || path_.empty()) return;
  // With an error_code, a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string package_prefix(const std::filesystem::path& executable) {
  // For /opt/app/qen this gives ".qen.update-".
  return "." + files::path_to_utf8(executable.filename()) + ".update-";
}

int remove_packages_of_dead_updaters(const std::filesystem::path& executable) {
  return files::remove_files_of_dead_writers(executable.parent_path(), package_prefix(executable));
}

Status check_replaceable(const std::filesystem::path& executable) {
  // Removed again as the probe goes.
  QEN_TRY_ASSIGN(const PackageFile probe, PackageFile::create_beside(executable));
  return {};
}

}  // namespace qen::updates
