// The rules of base/files that read the same on every system; the failures, told by each system's
// own error texts, are checked in files_posix_test.cpp and files_win32_test.cpp.
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dir_entries.hpp"
#include "support/temp_dir.hpp"

namespace qen::files {
namespace {

namespace fs = std::filesystem;

using test::entries;

TEST(ReadWholeFile, ReadsEveryByte) {
  test::TempDir dir;
  std::string bytes(200000, 'x');
  // A NUL at the front and 0xFF at the end would expose a reader that treats the content as a C
  // string or mistakes that byte for an end-of-file mark.
  bytes[0] = '\0';
  bytes[199999] = '\xFF';
  dir.write("f", bytes);
  Result<std::string> read = read_whole_file(dir / "f");
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(*read, bytes);
  // An empty file is a success with no bytes, not an error; value_or turns a failure into the text
  // "failed", so the two cannot be confused.
  dir.write("empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty").value_or("failed"), "");
}

TEST(WriteFileAtomic, CreatesAndReplacesLeavingNoTemporaryFile) {
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "server.json", "{\"url\":\"https://a.example\"}").ok());
  EXPECT_EQ(dir.read("server.json"), "{\"url\":\"https://a.example\"}");
  ASSERT_TRUE(write_file_atomic(dir / "server.json", "{}").ok());
  EXPECT_EQ(dir.read("server.json"), "{}");
  // Each write is shorter than the one before, down to nothing, so bytes left over from the old
  // content would show up in the comparison.
  ASSERT_TRUE(write_file_atomic(dir / "server.json", "").ok());
  EXPECT_EQ(dir.read("server.json"), "");
  // Listing the whole folder after three writes proves that no temporary file stayed behind under
  // whatever name it had.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"server.json"});
}

TEST(RemoveFileIfExists, MissingCountsAsRemoved) {
  test::TempDir dir;
  dir.write("f", "x");
  EXPECT_TRUE(remove_file_if_exists(dir / "f").ok());
  EXPECT_FALSE(fs::exists(dir / "f"));
  EXPECT_TRUE(remove_file_if_exists(dir / "f").ok());
  EXPECT_TRUE(remove_file_if_exists(dir / "no-such-dir" / "f").ok());
}

TEST(CreateDirectories, CreatesParentsAndAcceptsExisting) {
  test::TempDir dir;
  ASSERT_TRUE(files::create_directories(dir / "a/b/c").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(files::create_directories(dir / "a/b/c").ok());
}

TEST(WriteFileAtomic, NamesItsTemporaryFileWithItsProcess) {
  test::TempDir dir;
  std::string seen;
  // The temporary name is gone once the write has succeeded, so it is caught at the create step,
  // while the write is running.
  const Watcher watcher = [&](const Seen& s) {
    if (s.step == Step::create) seen = path_to_utf8(s.path.filename());
    return 0;
  };
  watch(&watcher);
  ASSERT_TRUE(write_file_atomic(dir / "server.json", "x"));
  watch(nullptr);
  // Only the start of the name is fixed here: the target's name with a leading dot, then the
  // process id between dashes. What follows the last dash is left open.
  EXPECT_TRUE(seen.starts_with(".server.json.tmp-" + std::to_string(::getpid()) + "-")) << seen;
}

}  // namespace
}  // namespace qen::files
