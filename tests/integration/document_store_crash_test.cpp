// A process killed at any moment while it stores copies leaves, for every version, either no copy
// or a complete read-only one, and the next attempt stores it whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "documents/document_store.hpp"
#include "support/fake_toolkit.hpp"
#include "support/temp_dir.hpp"

namespace qen::documents {
namespace {

namespace fs = std::filesystem;

std::string document_bytes() {
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
  return bytes;
}

// Stores version after version until it is killed; tells the parent through `ready` once it runs.
[[noreturn]] void store_forever(const fs::path& store, const std::string& bytes, int ready) {
  char one = 1;
  if (::write(ready, &one, 1) != 1) ::_exit(2);
  for (int v = 0;; ++v) {
    if (!store_copy(store / std::to_string(v), "copy.pdf", bytes)) ::_exit(3);
  }
}

TEST(DocumentStoreCrash, AKilledWriterLeavesNoTargetOrAWholeReadOnlyCopy) {
  const std::string bytes = document_bytes();
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::TempDir dir;
    const fs::path store = dir / "doc";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      store_forever(store, bytes, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    char one = 0;
    ASSERT_EQ(::read(pipe_fds[0], &one, 1), 1);
    ::close(pipe_fds[0]);
    // The kill lands at a different point of the write, sync, mode change or rename each round;
    // the outcome is checked whatever that point was.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 750));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);

    int versions = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(store, ec)) {
      ++versions;
      const fs::path copy = entry.path() / "copy.pdf";
      struct stat info {};
      if (::lstat(copy.c_str(), &info) != 0) continue;
      EXPECT_EQ(info.st_mode & 0222, 0u) << copy;
      auto stored = test::read_file(copy);
      ASSERT_TRUE(stored) << copy;
      EXPECT_TRUE(*stored == bytes) << copy << " holds " << stored->size() << " bytes";
    }
    // The next attempt for the last version the writer reached completes it.
    const fs::path last = store / std::to_string(versions > 0 ? versions - 1 : 0);
    ASSERT_TRUE(store_copy(last, "copy.pdf", bytes));
    EXPECT_TRUE(test::read_file(last / "copy.pdf") == bytes);
  }
}

}  // namespace
}  // namespace qen::documents
