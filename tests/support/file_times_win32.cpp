/*
 * Opens the file or folder by handle, subtracts `age` from the system time and stores the result
 * as its last write time, throwing if the open or the set fails.
 */
#include <windows.h>

#include <stdexcept>

#include "support/file_times.hpp"

namespace qen::test {

void make_older(const std::filesystem::path& path, std::chrono::seconds age) {
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks{};
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // Joined into 64 bits so the subtraction borrows across both halves; 60 seconds take off
  // 600,000,000 units.
  ticks.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10'000'000ULL;  // 100 ns units
  FILETIME then{ticks.LowPart, ticks.HighPart};
  // Kept so the handle is closed before a failure throws.
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &then);
  ::CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
}

}  // namespace qen::test
