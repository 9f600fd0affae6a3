#pragma once
// A file opened for reading as a descriptor, the way the code under test gets one: open() on POSIX
// systems, _wopen() of the UTF-16 name on Windows (a path's c_str() is wchar_t there).

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <filesystem>

#include "base/files.hpp"

namespace qen::test {

inline files::Fd open_read_only(const std::filesystem::path& path) {
#ifdef _WIN32
  return files::Fd(::_wopen(path.c_str(), _O_RDONLY | _O_BINARY));
#else
  return files::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
#endif
}

// Moves the descriptor's offset to `offset`; false when it cannot.
inline bool seek_to(int fd, long offset) {
#ifdef _WIN32
  return ::_lseeki64(fd, offset, SEEK_SET) == offset;
#else
  return ::lseek(fd, offset, SEEK_SET) == offset;
#endif
}

}  // namespace qen::test
