// The Windows half of base/files: Win32 file handles, the system's own error texts in UTF-8, and
// the rename that replaces its target (MoveFileExW), which the C library's rename does not.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/files_shared.hpp"

namespace qen::files {

int close_descriptor(int fd) { return ::_close(fd); }

namespace {

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A handle closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { close(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() {
    if (!valid()) return true;
    return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE handle_;
};

// Others may read, rename and delete a file while it is open here, as on POSIX systems.
constexpr DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// WriteFile takes a 32-bit length; 1 MiB pieces also keep the POSIX half's measured speed.
constexpr std::size_t k_write_chunk = 1 << 20;

DWORD attributes(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()); }

HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

Status write_handle(HANDLE handle, const std::filesystem::path& named, std::string_view bytes) {
  if (int refused = watched(Step::write, named)) return os_error(refused);
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), k_write_chunk));
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) return last_windows_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Status sync_handle(HANDLE handle, const std::filesystem::path& named) {
  if (int refused = watched(Step::sync, named)) return os_error(refused);
  if (!::FlushFileBuffers(handle)) return last_windows_error();
  return {};
}

// Whether the process `pid` still runs; an id Windows does not know is a process that is gone.
bool process_runs(long pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool runs = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  ::CloseHandle(process);
  return runs;
}

}  // namespace

bool is_a_directory(const std::filesystem::path& path) {
  const DWORD found = attributes(path);
  return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  std::string out = utf8(text);
  ::LocalFree(buffer);
  return out;
}

Error windows_error(unsigned long code) { return fail(windows_error_text(code), ErrorKind::system); }

Error last_windows_error() { return windows_error(::GetLastError()); }

std::string os_error_text(int errnum) {
  char buffer[256] = {};
  if (::strerror_s(buffer, sizeof buffer, errnum) != 0) return "Unknown error " + std::to_string(errnum);
  return buffer;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8(path.native()); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_windows_error();
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
      return last_windows_error();
    if (n == 0) break;
    content.append(buffer.data(), n);
  }
  return content;
}

Status write_fd(int fd, const std::filesystem::path& named, std::string_view bytes) {
  return write_handle(os_handle(fd), named, bytes);
}

Status sync_fd(int fd, const std::filesystem::path& named) { return sync_handle(os_handle(fd), named); }

// Windows keeps no permission bits: a file without the owner's write bit gets the read-only
// attribute (which also keeps it from being deleted until the attribute is cleared), any other
// loses it.
Status chmod_fd(int fd, const std::filesystem::path& named, mode_t mode) {
  if (int refused = watched(Step::chmod, named)) return os_error(refused);
  FILE_BASIC_INFO info{};
  const HANDLE handle = os_handle(fd);
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return last_windows_error();
  if ((mode & 0200) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info)) return last_windows_error();
  return {};
}

Status sync_file(const std::filesystem::path& path) {
  // FlushFileBuffers needs a handle with write access.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return last_windows_error();
  return sync_handle(file.get(), path);
}

// NTFS journals its names, and the renames here are made with MOVEFILE_WRITE_THROUGH, which returns
// only when the rename is on the disk: Windows has no folder to flush (a folder handle refuses
// FlushFileBuffers). The step is still shown, so the order seen by a test is the POSIX half's.
Status sync_directory(const std::filesystem::path& path) {
  if (int refused = watched(Step::sync_dir, path)) return os_error(refused);
  if (!is_a_directory(path)) return windows_error(ERROR_DIRECTORY);
  return {};
}

namespace {

// Windows renames no folder while a file below it is open, whatever the file's sharing: another
// program that looks into a folder just written (a virus scanner, the search indexer) makes the
// rename fail with "Access is denied." or a sharing violation until it closes the file.
bool may_be_held_open(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// Such a refusal is tried again after 10, 20, ... 320 ms (0.63 s in all) before it counts.
constexpr int k_rename_tries = 7;
constexpr DWORD k_first_rename_pause_ms = 10;

}  // namespace

Status rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int refused = watched(Step::rename, from, to)) return os_error(refused);
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const bool folder = is_a_directory(from);
  DWORD pause_ms = k_first_rename_pause_ms;
  for (int tried = 1;; ++tried) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
    const DWORD error = ::GetLastError();
    // MoveFileExW replaces files only; an empty folder at `to` is replaced as POSIX rename does,
    // by removing it first (RemoveDirectoryW refuses a folder that is not empty).
    if (folder && is_a_directory(to) && ::RemoveDirectoryW(to.c_str()) &&
        ::MoveFileExW(from.c_str(), to.c_str(), flags))
      return {};
    if (!folder || !may_be_held_open(error) || tried == k_rename_tries) return windows_error(error);
    ::Sleep(pause_ms);
    pause_ms *= 2;
  }
}

// Windows has no call that swaps two names in one step.
Result<bool> exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (int refused = watched(Step::exchange, a, b)) {
    if (refused == EINVAL || refused == ENOSYS) return false;
    return os_error(refused);
  }
  return false;
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_is_gone(long pid) { return !process_runs(pid); }

Result<Fd> create_new_file(const std::filesystem::path& path, bool& exists) {
  // Not shared for writing while it is written; deleting stays possible, as on POSIX systems.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    exists = error == ERROR_FILE_EXISTS;
    return windows_error(error);
  }
  // The descriptor owns the handle from here: closing it closes the handle.
  Fd fd(::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  ::CloseHandle(file);
  return os_error(error);
}

Result<Fd> open_for_writing(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_windows_error();
  Fd fd(::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.get() >= 0) return fd;
  const int error = errno;
  ::CloseHandle(file);
  return os_error(error);
}

// Windows has no flush of a whole volume for an ordinary user: the tree's files are flushed one by
// one, each with the write access FlushFileBuffers needs.
Result<TreeFlush> TreeFlush::begin(const std::filesystem::path& dir) {
  if (!is_a_directory(dir)) return windows_error(ERROR_DIRECTORY);
  return TreeFlush(dir, Fd());
}

Status TreeFlush::finish() {
  if (int refused = watched(Step::sync_tree, dir_)) return os_error(refused);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(dir_, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::file_status status = it->symlink_status(error);
    if (error) break;
    if (status.type() != std::filesystem::file_type::regular) continue;
    Handle file(::CreateFileW(it->path().c_str(), GENERIC_WRITE, k_share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return last_windows_error();
    if (!::FlushFileBuffers(file.get())) return last_windows_error();
  }
  if (error) return os_error(error.value());
  return {};
}

Status remove_file_if_exists(const std::filesystem::path& path) {
  if (int refused = watched(Step::unlink, path)) return os_error(refused);
  if (!::DeleteFileW(path.c_str())) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return windows_error(error);
  }
  sync_parent(path);
  return {};
}

Status make_directory(const std::filesystem::path& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD error = ::GetLastError();
  // Made meanwhile by someone else: fine, when it is a directory.
  if (error == ERROR_ALREADY_EXISTS && is_a_directory(path)) return {};
  return windows_error(error);
}

}  // namespace qen::files
