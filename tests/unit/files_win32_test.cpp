// The Windows half of base/files: the same rules as files_posix_test.cpp, checked the Windows way (Win32
// error texts instead of errno values, the read-only attribute instead of permission bits, a
// folder held open by another handle instead of RLIMIT_FSIZE).

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "support/dir_entries.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace qen::files {
namespace {

namespace fs = std::filesystem;

using test::entries;

TEST(WindowsErrorText, IsTheSystemsOwnTextInUtf8WithoutLineEnd) {
  const std::string text = windows_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
  EXPECT_NE(windows_error_text(ERROR_FILE_NOT_FOUND), windows_error_text(ERROR_ACCESS_DENIED));
}

TEST(Utf8Paths, RoundTripNamesOutsideTheAnsiCodePage) {
  test::TempDir dir;
  for (const std::string name : {"faß.json", "документ.pdf", "文件.txt", "emoji-😀.txt"}) {
    const fs::path path = dir.path() / path_from_utf8(name);
    EXPECT_EQ(path_to_utf8(path.filename()), name);
    ASSERT_TRUE(write_file_atomic(path, name).ok()) << name;
    EXPECT_EQ(read_whole_file(path).value_or("failed"), name) << name;
    // The name on the disk is the UTF-16 form of the text, not its bytes in the ANSI code page.
    EXPECT_TRUE(fs::exists(dir.path() / fs::path(reinterpret_cast<const char8_t*>(name.c_str())))) << name;
  }
}

TEST(ReadWholeFile, PassesOnTheWindowsError) {
  test::TempDir dir;
  dir.write("file", "x");
  struct Case {
    fs::path path;
    DWORD error;
  };
  // A folder cannot be opened as a file (access denied, where POSIX says EISDIR); a file as a
  // folder on the way is a path that is not found (POSIX: ENOTDIR).
  for (const Case& c : {Case{dir / "missing", ERROR_FILE_NOT_FOUND}, Case{dir.path(), ERROR_ACCESS_DENIED},
                        Case{dir / "file" / "x", ERROR_PATH_NOT_FOUND}}) {
    Result<std::string> read = read_whole_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(qen::test::error_text(read), windows_error_text(c.error)) << c.path;
  }
}

// Windows has no per-process file size limit; a target that another program holds open without
// sharing deletion makes the replacing rename fail instead, after the write, as a full disk would
// make the write fail: the target keeps its old content and no temporary file stays.
TEST(WriteFileAtomic, FailedReplaceKeepsTheOldContent) {
  test::TempDir dir;
  dir.write("target", "old content");
  HANDLE holder = ::CreateFileW((dir / "target").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  Status written = write_file_atomic(dir / "target", std::string(4096, 'n'));
  ::CloseHandle(holder);
  ASSERT_FALSE(written.ok());
  // Windows says access denied, Wine a sharing violation; either is the system's own text.
  const std::string text = qen::test::error_text(written);
  EXPECT_TRUE(text == windows_error_text(ERROR_ACCESS_DENIED) ||
              text == windows_error_text(ERROR_SHARING_VIOLATION))
      << text;
  EXPECT_EQ(dir.read("target"), "old content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomic, FailedRenameOverAFolderLeavesTargetAndNoTemporaryFile) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  dir.write("target/inside", "kept");
  Status written = write_file_atomic(dir / "target", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(qen::test::error_text(written), windows_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(dir.read("target/inside"), "kept");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomic, ParentThatIsAFileFailsWithTheSystemsText) {
  test::TempDir dir;
  dir.write("file", "x");
  Status written = write_file_atomic(dir / "file" / "target", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(qen::test::error_text(written), windows_error_text(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(dir.read("file"), "x");
}

TEST(Rename, ReplacesAFileAndAnEmptyFolderButNoFullOne) {
  test::TempDir dir;
  dir.write("a", "new");
  dir.write("b", "old");
  ASSERT_TRUE(files::rename(dir / "a", dir / "b").ok());
  EXPECT_EQ(dir.read("b"), "new");
  fs::create_directory(dir / "next");
  dir.write("next/file", "1");
  fs::create_directory(dir / "empty");
  ASSERT_TRUE(files::rename(dir / "next", dir / "empty").ok());
  EXPECT_EQ(dir.read("empty/file"), "1");
  fs::create_directory(dir / "other");
  EXPECT_FALSE(files::rename(dir / "other", dir / "empty").ok());
  EXPECT_EQ(dir.read("empty/file"), "1");
  EXPECT_TRUE(fs::is_directory(dir / "other"));
}

TEST(Exchange, IsNotAvailableSoTheCallerTakesTheOtherWay) {
  test::TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  Result<bool> swapped = exchange(dir / "a", dir / "b");
  ASSERT_TRUE(swapped.ok()) << swapped.error_text();
  EXPECT_FALSE(*swapped);
}

// A file without the owner's write bit gets the read-only attribute, which Windows enforces even
// for deletion; giving the bit back clears it.
TEST(ChmodFd, WriteBitIsTheReadOnlyAttribute) {
  test::TempDir dir;
  dir.write("copy.pdf", "%PDF");
  const fs::path path = dir / "copy.pdf";
  Fd fd(::_wopen(path.c_str(), _O_RDWR | _O_BINARY));
  ASSERT_GE(fd.get(), 0);
  ASSERT_TRUE(chmod_fd(fd.get(), path, 0444).ok());
  ASSERT_TRUE(close_fd(fd, path).ok());
  EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  Status removed = remove_file_if_exists(path);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(qen::test::error_text(removed), windows_error_text(ERROR_ACCESS_DENIED));

  fd = Fd(::_wopen(path.c_str(), _O_RDONLY | _O_BINARY));
  ASSERT_GE(fd.get(), 0);
  ASSERT_TRUE(chmod_fd(fd.get(), path, 0644).ok());
  ASSERT_TRUE(close_fd(fd, path).ok());
  EXPECT_EQ(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(remove_file_if_exists(path).ok());
  EXPECT_FALSE(fs::exists(path));
}

TEST(RemoveFileIfExists, PassesOnOtherErrors) {
  test::TempDir dir;
  fs::create_directory(dir / "sub");
  Status removed = remove_file_if_exists(dir / "sub");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(qen::test::error_text(removed), windows_error_text(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(CreateDirectories, ParentThatIsAFileFailsWithTheSystemsText) {
  test::TempDir dir;
  dir.write("file", "x");
  Status created = files::create_directories(dir / "file" / "sub");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(qen::test::error_text(created), windows_error_text(ERROR_ALREADY_EXISTS));
}

// A process id that no process has any more: a child that has ended and whose handle is closed.
DWORD dead_pid() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"cmd.exe /c exit 0";
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
    return 0;
  ::WaitForSingleObject(process.hProcess, 30000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return process.dwProcessId;
}

TEST(RemoveFilesOfDeadWriters, RemovesOnlyTheFilesOfEndedWriters) {
  test::TempDir dir;
  const DWORD dead = dead_pid();
  ASSERT_NE(dead, 0u);
  const std::string prefix = temporary_prefix(dir / "server.json");
  const std::string own = prefix + std::to_string(::GetCurrentProcessId()) + "-a";
  const std::string gone = prefix + std::to_string(dead) + "-b";
  dir.write(own, "live");
  dir.write(gone, "dead");
  dir.write("server.json", "{}");
  dir.write(prefix + "x-c", "not a writer's name");
  EXPECT_EQ(remove_files_of_dead_writers(dir.path(), prefix), 1);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{own, prefix + "x-c", "server.json"}));
}

}  // namespace
}  // namespace qen::files
