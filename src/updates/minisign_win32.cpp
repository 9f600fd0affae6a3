// The Windows half of reading a package for its signature check: a view of the file mapped through
// its Win32 handle (a whole file signed without a prehash is checked over its bytes in one piece).

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "updates/minisign_shared.hpp"

namespace qen::updates {

namespace {

Error last_error() { return files::last_windows_error(); }

}  // namespace

MappedFile::~MappedFile() {
  if (view_ != nullptr) ::UnmapViewOfFile(view_);
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
}

Status MappedFile::map(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) return last_error();
  // CreateFileMappingW refuses an empty file.
  if (size.QuadPart == 0) return {};
  mapping_ = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ == nullptr) return last_error();
  view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
  if (view_ == nullptr) return last_error();
  size_ = static_cast<std::size_t>(size.QuadPart);
  return {};
}

Status rewind(int fd) {
  if (::_lseeki64(fd, 0, SEEK_SET) < 0) return fail(files::os_error_text(errno));
  return {};
}

Result<std::size_t> read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  // _read takes an unsigned count; a smaller read is fine, the caller reads on.
  const unsigned count = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  const int n = ::_read(fd, buffer, count);
  if (n < 0) return fail(files::os_error_text(errno));
  return static_cast<std::size_t>(n);
}

}  // namespace qen::updates
