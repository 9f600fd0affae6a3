#include "updates/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.hpp"

namespace qen::updates {

using files::os_error;

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

Result<PackageFile> PackageFile::create_beside(const std::filesystem::path& executable) {
  // The process id in the name tells the file of a dead download from a running one.
  std::string pattern =
      (executable.parent_path() / (package_prefix(executable) + std::to_string(::getpid()) + "-XXXXXX"))
          .string();
  // mkstemp makes the file with mode 0600 and O_EXCL, so nobody else's file is ever taken over.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  ::close(fd);
  return PackageFile(std::filesystem::path(pattern));
}

Result<files::Fd> open_package(const PackageFile& package) {
  files::Fd fd(::open(package.path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return fail("not a file");
  return fd;
}

Status install_package(PackageFile& package, const files::Fd& fd, const std::filesystem::path& executable) {
  struct stat exe {};
  if (::stat(executable.c_str(), &exe) != 0) return os_error(errno);
  QEN_TRY(files::chmod_fd(fd.get(), package.path(), exe.st_mode & 07777));
  QEN_TRY(files::sync_fd(fd.get(), package.path()));
  QEN_TRY(files::rename(package.path(), executable));
  package.installed_ = true;
  // The rename itself reaches the disk only with the folder.
  files::sync_parent(executable);
  return {};
}

Status restart_program(const std::filesystem::path& executable) {
  std::string arg0 = executable.string();
  std::vector<char*> argv{arg0.data(), nullptr};
  ::execv(arg0.c_str(), argv.data());
  return os_error(errno);
}

}  // namespace qen::updates
