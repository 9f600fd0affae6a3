// The Windows half of installing an update: the package is the program's installer. It is
// downloaded beside the program under a package name of this process (a later start removes it
// once this process is gone, remove_packages_of_dead_updaters), checked while held open against
// writers, and started silently into the program's folder; this process then ends, and the
// installer starts the new program when it is done.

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
  // Shared for reading only: from the check until the installer has started nobody can change
  // what was checked, and the system can still open it to run it.
  HANDLE file = ::CreateFileW(package.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  files::Fd fd(
      ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (fd.get() < 0) {
    ::CloseHandle(file);
    return fail(files::os_error_text(errno));
  }
  return fd;
}

std::wstring installer_command_line(const std::filesystem::path& installer,
                                    const std::filesystem::path& folder) {
  // NSIS reads /S (silent) and /D= (the folder) itself; /D= must come last and is taken to the
  // end of the line as it stands, spaces included, so it is never quoted. /START has the
  // installer start the program when it is done, as the offer promised.
  return quoted(installer.native()) + L" /S /START /D=" + folder.native();
}

Status install_package(PackageFile& package, const files::Fd&, const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  std::wstring command_line = installer_command_line(package.path(), folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The installer is the checked file itself, opened by name while this process holds it against
  // writers; it starts in the program's folder and outlives this process.
  if (!::CreateProcessW(package.path().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_DEFAULT_ERROR_MODE, nullptr, folder.c_str(), &startup, &process))
    return last_error();
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // The running installer is the package: it stays until a later start finds its writer gone.
  package.installed_ = true;
  return {};
}

Status restart_program(const std::filesystem::path&) {
  // The installer replaces the program and starts it; it waits for this process, which ends here
  // (it would ask the program to close otherwise).
  ::ExitProcess(0);
}

}  // namespace qen::updates
