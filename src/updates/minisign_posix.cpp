// The POSIX half of reading a package for its signature check.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "updates/minisign_shared.hpp"

namespace qen::updates {

namespace {

Error os_error(int errnum) { return fail(files::os_error_text(errnum)); }

}  // namespace

MappedFile::~MappedFile() {
  // view_ is null after an empty file or a failed map, so there is nothing to release. munmap
  // needs the length the mapping was made with, hence size_.
  if (view_ != nullptr) ::munmap(const_cast<void*>(view_), size_);
}

Status MappedFile::map(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero.
  if (size == 0) return {};
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) return os_error(errno);
  // Stored only after the check: MAP_FAILED is not null, so the destructor would otherwise try to
  // unmap it.
  view_ = address;
  size_ = size;
  return {};
}

Status rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return os_error(errno);
  return {};
}

Result<std::size_t> read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal came before any byte was read, so the read is simply repeated.
    if (errno != EINTR) return os_error(errno);
  }
}

}  // namespace qen::updates
