#pragma once
// Whole-file reading and safe writing. Every failure carries the operating system's own error text
// (strerror), unchanged, so callers can pass it on as it is.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qen::files {

// An owned file descriptor (-1 for none), closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
  int get() const { return fd_; }
  // Closes now and reports the result: on some file systems a failed write shows only here.
  int close();

 private:
  int fd_;
};

// The operating system's text for an errno value, as strerror gives it.
std::string os_error_text(int errnum);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that the target always holds either its old content or all of
// the new: a temporary file in the same directory is written, synced and renamed over it. On any
// failure the temporary file is removed and the target is left as it was.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Removes a file; a file that is not there counts as removed.
Status remove_file_if_exists(const std::filesystem::path& path);

// Creates a directory and any missing parents; an existing directory is fine.
Status create_directories(const std::filesystem::path& path);

}  // namespace qen::files
