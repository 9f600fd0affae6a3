#include "base/files.hpp"
#include "base/files_shared.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace qen::files {

int close_descriptor(int fd) { return ::close(fd); }

namespace {

// strerror_r comes in two shapes (GNU returns a pointer, XSI fills the buffer); both are handled so
// the code builds with either C library setting. strerror itself is not thread-safe.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick(int, const char* buffer) { return buffer; }

// One write of a whole large file is several times slower than the same bytes in 1 MiB writes
// (measured on ext4: 50 MiB in 230 ms against 50 ms, with fsync either way).
constexpr std::size_t k_write_chunk = 1 << 20;

}  // namespace

bool is_a_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string os_error_text(int errnum) {
  char buffer[256] = {};
  return pick(::strerror_r(errnum, buffer, sizeof buffer), buffer);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  std::string content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Status write_fd(int fd, const std::filesystem::path& named, std::string_view bytes) {
  if (int refused = watched(Step::write, named)) return os_error(refused);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), k_write_chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_fd(int fd, const std::filesystem::path& named) {
  if (int refused = watched(Step::sync, named)) return os_error(refused);
  if (::fsync(fd) != 0) return os_error(errno);
  return {};
}

Status chmod_fd(int fd, const std::filesystem::path& named, mode_t mode) {
  if (int refused = watched(Step::chmod, named)) return os_error(refused);
  if (::fchmod(fd, mode) != 0) return os_error(errno);
  return {};
}

Status sync_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  return sync_fd(fd.get(), path);
}

Status sync_directory(const std::filesystem::path& path) {
  if (int refused = watched(Step::sync_dir, path)) return os_error(refused);
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  if (::fsync(fd.get()) != 0) return os_error(errno);
  return {};
}

Status rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int refused = watched(Step::rename, from, to)) return os_error(refused);
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
  return {};
}

Result<bool> exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  int errnum = watched(Step::exchange, a, b);
  if (errnum == 0 && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    errnum = errno;
  if (errnum == EINVAL || errnum == ENOSYS) return false;
  if (errnum != 0) return os_error(errnum);
  return true;
}

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_is_gone(long pid) {
  // kill with no signal asks only whether the process exists; EPERM means it does (another
  // user's), so only ESRCH says the writer is gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Result<Fd> create_new_file(const std::filesystem::path& path, bool& exists) {
  // 0666 lets the umask decide the mode, as for any file the user's programs create.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() >= 0) return fd;
  exists = errno == EEXIST;
  return os_error(errno);
}

Result<Fd> open_for_writing(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error(errno);
  return fd;
}

Result<TreeFlush> TreeFlush::begin(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_error(errno);
  return TreeFlush(dir, std::move(fd));
}

// syncfs also flushes what other programs wrote to the same file system, and waits for it; a flush
// per file waits only for the tree, but costs a disk cache flush per file, which is the greater
// cost for a tree of many small files.
Status TreeFlush::finish() {
  if (int refused = watched(Step::sync_tree, dir_)) return os_error(refused);
  if (::syncfs(fd_.get()) != 0) return os_error(errno);
  return {};
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  if (int refused = watched(Step::unlink, path)) return os_error(refused);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return os_error(errno);
  }
  sync_parent(path);
  return {};
}

Status make_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // Made meanwhile by someone else: fine, when it is a directory.
  if (errno == EEXIST && is_a_directory(path)) return {};
  // Something other than a directory already has the name.
  return os_error(errno == EEXIST ? ENOTDIR : errno);
}

}  // namespace qen::files

namespace qen::files {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace qen::files
