// The Windows half of replacing the program file. A running program cannot be deleted or opened
// for writing, but it can be renamed: the running file is moved aside under a package name of this
// process (so a later start removes it once this process is gone, remove_packages_of_dead_updaters),
// the package moved in under the program's name, and the new program started in a new process.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "updates/install.hpp"

namespace qen::updates {

namespace {

Error last_error() { return files::last_windows_error(); }

std::filesystem::path beside(const std::filesystem::path& executable, std::string_view tail) {
  return executable.parent_path() /
         files::path_from_utf8(package_prefix(executable) + std::to_string(::GetCurrentProcessId()) + "-" +
                               std::string(tail));
}

std::string random_tail() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string tail;
  auto bits = random();
  for (int i = 0; i < 6; ++i, bits /= 36) tail += letters[bits % 36];
  return tail;
}

// One argument quoted the way CommandLineToArgvW reads it back: backslashes doubled only before a
// quote, quotes escaped.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

Result<std::filesystem::path> running_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_error();
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

Result<PackageFile> PackageFile::create_beside(const std::filesystem::path& executable) {
  // CREATE_NEW never takes over a file that exists, anyone's.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path path = beside(executable, random_tail());
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return PackageFile(path);
    }
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 8) return last_error();
  }
}

Result<files::Fd> open_package(const PackageFile& package) {
  // A link or junction put in the package's place is refused: only a plain file is checked.
  const DWORD attributes = ::GetFileAttributesW(package.path().c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return fail("not a file");
  // Opened sharing deletion: the package is renamed over the program while it is still open, which
  // Windows refuses for a file opened without it (_wopen never shares deletion).
  HANDLE file = ::CreateFileW(package.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  files::Fd fd(::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY | _O_NOINHERIT));
  if (fd.get() < 0) {
    ::CloseHandle(file);
    return fail(files::os_error_text(errno));
  }
  return fd;
}

Status install_package(PackageFile& package, const files::Fd& fd, const std::filesystem::path& executable) {
  // Windows keeps no execute bit; the package only must not be read-only.
  QEN_TRY(files::chmod_fd(fd.get(), package.path(), 0755));
  QEN_TRY(files::sync_fd(fd.get(), package.path()));
  const std::filesystem::path aside = beside(executable, "old");
  (void)files::remove_file_if_exists(aside);
  if (!::MoveFileExW(executable.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
  if (Status moved_in = files::rename(package.path(), executable); !moved_in) {
    // The program goes back under its name, so a failed update leaves it as it was.
    ::MoveFileExW(aside.c_str(), executable.c_str(), MOVEFILE_WRITE_THROUGH);
    return moved_in;
  }
  package.installed_ = true;
  files::sync_parent(executable);
  return {};
}

Status restart_program(const std::filesystem::path& executable) {
  std::wstring command_line = quoted(executable.native());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    return last_error();
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // As exec does on POSIX systems: this process ends here, the new one carries on.
  ::ExitProcess(0);
}

}  // namespace qen::updates
