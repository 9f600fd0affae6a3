#pragma once
// Replacing the program file on Linux: the package is the new program file. It is written to a
// fresh file in the executable's own folder (so the final rename stays on one file system and is
// atomic), checked, flushed, given the executable's mode and renamed over it. On Windows the
// package is the program's installer, downloaded to the same place, checked, and started silently
// into the program's folder (install_win32.cpp).

#include <filesystem>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/result.hpp"

namespace qen::updates {

// The file this process runs from (/proc/self/exe).
Result<std::filesystem::path> running_executable();

// The name of a package file beside `executable` begins with this; the downloading process's id,
// "-" and six random characters follow.
std::string package_prefix(const std::filesystem::path& executable);

// Removes the package files beside `executable` that a killed download left (their process is
// gone); never a running one's. Returns how many went.
int remove_packages_of_dead_updaters(const std::filesystem::path& executable);

// A fresh, empty, private file beside `executable` ("<folder>/.<name>.update-<pid>-XXXXXX"),
// removed when this object goes unless it was installed.
class PackageFile {
 public:
  static Result<PackageFile> create_beside(const std::filesystem::path& executable);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PackageFile(std::filesystem::path path) : path_(std::move(path)) {}
  friend Status install_package(PackageFile& package, const files::Fd& fd,
                                const std::filesystem::path& executable);
  std::filesystem::path path_;
  bool installed_ = false;
};

// Whether this user can replace `executable`: a package file can be made beside it (the first
// step of an installation) and is removed again. The system's text when not (a folder owned by
// root, a read-only file system).
Status check_replaceable(const std::filesystem::path& executable);

// Opens the package as it is on disk now, for reading and checking (no links followed).
Result<files::Fd> open_package(const PackageFile& package);

// Flushes the package (open as `fd`), gives it the executable's permission bits and renames it
// over `executable`, then flushes the folder. On failure the executable is left as it was.
Status install_package(PackageFile& package, const files::Fd& fd, const std::filesystem::path& executable);

// Executes `executable` in place of this process, with itself as its only argument and the same
// environment; returns only when that fails. On Windows it ends this process: the installer that
// install_package started brings the new program up.
Status restart_program(const std::filesystem::path& executable);

}  // namespace qen::updates
