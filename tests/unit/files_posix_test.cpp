// The POSIX half of base/files: its failures as errno values, a write cut short by RLIMIT_FSIZE.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "support/dir_entries.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace qen::files {
namespace {

namespace fs = std::filesystem;

using test::entries;

// Makes writes beyond `limit` bytes fail with EFBIG for as long as it lives. Unlike permissions,
// the file size limit holds for root too, so it forces a failed write under any user.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(OsErrorText, IsTheSystemsOwnText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory");
  EXPECT_EQ(os_error_text(5000), "Unknown error 5000");
  EXPECT_EQ(os_error(ENOSPC), (Error{"No space left on device", ErrorKind::system}));
}

// The texts are made on the listener's thread and the task threads at the same time. POSIX lets
// strerror write a number it has no text for into one buffer shared by all threads (glibc keeps one
// per thread since 2.32), so each thread here asks for its own unknown numbers and must read back
// its own.
TEST(OsErrorText, EachThreadGetsItsOwnTextAtTheSameTime) {
  constexpr int k_threads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> wrong(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < k_threads) std::this_thread::yield();
      for (int i = 0; i < 2000 && wrong[t].empty(); ++i) {
        const int unknown = 6000 + t * 10000 + i;
        const std::string text = os_error_text(i % 2 ? unknown : ENOENT);
        const std::string expected =
            i % 2 ? "Unknown error " + std::to_string(unknown) : std::string("No such file or directory");
        if (text != expected) wrong[t] = text + " instead of " + expected;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < k_threads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

TEST(ReadWholeFile, PassesOnTheSystemsError) {
  test::TempDir dir;
  dir.write("file", "x");
  struct Case {
    fs::path path;
    int errnum;
  };
  for (const Case& c :
       {Case{dir / "missing", ENOENT}, Case{dir.path(), EISDIR}, Case{dir / "file" / "x", ENOTDIR}}) {
    Result<std::string> read = read_whole_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(qen::test::error_text(read), os_error_text(c.errnum)) << c.path;
  }
}

TEST(WriteFileAtomic, FailedWriteKeepsTheOldContent) {
  test::TempDir dir;
  dir.write("target", "old content");
  Status written = [&] {
    FileSizeLimit limit(64);
    return write_file_atomic(dir / "target", std::string(4096, 'n'));
  }();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(qen::test::error_text(written), os_error_text(EFBIG));
  EXPECT_EQ(dir.read("target"), "old content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomic, FailedRenameLeavesTargetAndNoTemporaryFile) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  dir.write("target/inside", "kept");
  Status written = write_file_atomic(dir / "target", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(qen::test::error_text(written), os_error_text(EISDIR));
  EXPECT_EQ(dir.read("target/inside"), "kept");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteFileAtomic, ParentThatIsAFileFailsWithTheSystemsText) {
  test::TempDir dir;
  dir.write("file", "x");
  Status written = write_file_atomic(dir / "file" / "target", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(qen::test::error_text(written), os_error_text(ENOTDIR));
  EXPECT_EQ(dir.read("file"), "x");
}

TEST(RemoveFileIfExists, PassesOnOtherErrors) {
  test::TempDir dir;
  dir.write("file", "x");
  fs::create_directory(dir / "sub");
  Status removed = remove_file_if_exists(dir / "sub");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(qen::test::error_text(removed), os_error_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  removed = remove_file_if_exists(dir / "file" / "x");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(qen::test::error_text(removed), os_error_text(ENOTDIR));
}

TEST(CreateDirectories, ParentThatIsAFileFailsWithTheSystemsText) {
  test::TempDir dir;
  dir.write("file", "x");
  Status created = files::create_directories(dir / "file" / "sub");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(qen::test::error_text(created), os_error_text(ENOTDIR));
}

// The start-up check of the data folder: a folder that takes a file, and the system's text for each
// that does not; nothing is left behind either way.
TEST(CheckWritableDirectory, SaysWhyAFolderTakesNoFile) {
  test::TempDir dir;
  dir.write("file", "x");
  fs::create_directory(dir / "open");
  EXPECT_TRUE(check_writable_directory(dir / "open").ok());
  EXPECT_TRUE(entries(dir / "open").empty()) << "the probe was left";
  const std::pair<fs::path, int> refused[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
  for (const auto& [path, errnum] : refused) {
    Status checked = check_writable_directory(path);
    ASSERT_FALSE(checked.ok()) << path;
    EXPECT_EQ(qen::test::error_text(checked), os_error_text(errnum)) << path;
  }
  if (::geteuid() != 0) {  // root writes to any folder
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms(0500));
    Status checked = check_writable_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms::owner_all);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(qen::test::error_text(checked), os_error_text(EACCES));
  }
}

// A process id that no process has any more: a child that has ended and been reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(RemoveFilesOfDeadWriters, TakesOnlyOurOwnNamesOfProcessesThatAreGone) {
  test::TempDir dir;
  const std::string prefix = temporary_prefix("server.json");
  EXPECT_EQ(prefix, ".server.json.tmp-");
  const std::string dead = std::to_string(dead_pid());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::vector<std::pair<std::string, bool>> cases = {
      {prefix + dead + "-0123456789ab", true},
      {prefix + alive + "-0123456789ab", false},            // a writer that runs
      {prefix + self + "-0123456789ab", false},             // this process's own writer
      {prefix + "0123456789ab", false},                     // no process id: not a name we make
      {prefix + dead, false},                               // no "-" after the id
      {".zoom.json.tmp-" + dead + "-0123456789ab", false},  // another writer's prefix
      {"server.json.tmp-" + dead + "-x", false},
      {"server.json", false},
  };
  for (const auto& [name, _] : cases) dir.write(name, "x");
  fs::create_directory(dir / (prefix + dead + "-dir"));  // not a regular file
  EXPECT_EQ(remove_files_of_dead_writers(dir.path(), prefix), 1);
  for (const auto& [name, removed] : cases) EXPECT_EQ(fs::exists(dir / name), !removed) << name;
  EXPECT_TRUE(fs::exists(dir / (prefix + dead + "-dir")));
}

}  // namespace
}  // namespace qen::files
