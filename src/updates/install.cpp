#include "updates/install.hpp"

#include "base/files.hpp"

namespace qen::updates {

std::string package_prefix(const std::filesystem::path& executable) {
  return "." + files::path_to_utf8(executable.filename()) + ".update-";
}

int remove_packages_of_dead_updaters(const std::filesystem::path& executable) {
  return files::remove_files_of_dead_writers(executable.parent_path(), package_prefix(executable));
}

}  // namespace qen::updates
