// The program's data and cache folders: private to their owner whatever the umask, and a data
// folder that takes no files said at start with its path, on the error output and in a box.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Sets the umask for the programs started while it lives (children inherit it).
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

class DataFolderTest : public ProgramTest {
 protected:
  DataFolderTest() : ProgramTest({.accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
  }
  fs::path cache_dir() { return session().root() / "cache" / "app.tavu.qen.desktop"; }

  FixtureServer server_;
};

// The folders are made by the program itself on the first start (the data folder's parent
// too), and an existing folder a former version made with the umask's 0755 is narrowed.
TEST_F(DataFolderTest, TheFoldersAreOnlyTheOwnersWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // The data folder's parent is missing too, as on a first login; the window then opens on the
    // default server, which is not there, and that is all the same here.
    std::error_code ec;
    fs::remove_all(session().root() / "data", ec);
    fs::remove_all(cache_dir(), ec);
    Window w = 0;
    {
      Umask umask(mask);
      w = start_and_wait_window();
    }
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_until([&] { return fs::exists(cache_dir()); })) << "no cache folder";
    EXPECT_EQ(mode_of(session().app_data_dir()), 0700u);
    EXPECT_EQ(mode_of(session().root() / "data"), 0700u) << "the missing parent";
    EXPECT_EQ(mode_of(cache_dir()), 0700u);
    EXPECT_EQ(close_and_wait(w), 0);
  }
  fs::permissions(session().app_data_dir(), fs::perms(0755));
  fs::permissions(cache_dir(), fs::perms(0755));
  session().write_server_json(server_.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded")) << "the kept setting was not read";
  EXPECT_EQ(mode_of(session().app_data_dir()), 0700u);
  EXPECT_EQ(mode_of(cache_dir()), 0700u);
  EXPECT_EQ(mode_of(session().server_json()) & 077, 0u) << "the test wrote it 0600";
  EXPECT_EQ(close_and_wait(w), 0);
}

// Cases of a data folder that takes no files: something else in its place, and (for an ordinary
// user; root writes anyway) a folder without its write bit.
TEST_F(DataFolderTest, AFolderThatTakesNoFilesIsSaidAtStartWithItsPath) {
  struct Case {
    const char* name;
    bool needs_unprivileged;
    const char* reason;
  };
  for (const Case& c : {Case{"a file in its place", false, "Not a directory"},
                        Case{"a read-only folder", true, "Permission denied"}}) {
    SCOPED_TRACE(c.name);
    if (c.needs_unprivileged && ::geteuid() == 0) {
      std::cerr << "skipped as root: " << c.name << "\n";
      continue;
    }
    std::error_code ec;
    fs::permissions(session().app_data_dir(), fs::perms::owner_all, ec);
    fs::remove_all(session().app_data_dir(), ec);
    fs::create_directories(session().app_data_dir().parent_path());
    if (c.needs_unprivileged) {
      session().write_server_json(server_.origin());
      fs::permissions(session().app_data_dir(), fs::perms(0500));
    } else {
      std::ofstream(session().app_data_dir()) << "not a folder";
    }
    Window w = start_and_wait_window();
    ASSERT_NE(w, 0u);
    const std::string path = session().app_data_dir().string();
    const std::string text = "QEN cannot save anything in its data folder " + path +
                             ". The server you choose, installed web apps and the zoom will not be kept.  "
                             "Reason: " +
                             c.reason;
    EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, text) && find(s, "push button", "OK"); }))
        << "no box names the folder:\n"
        << to_string(last_screen());
    EXPECT_NE(session().program_output().find("qen: cannot write the data folder " + path + ": " + c.reason),
              std::string::npos)
        << session().program_output();
    ASSERT_TRUE(press("OK"));
    EXPECT_TRUE(program().running());
    program().stop();
    fs::permissions(session().app_data_dir(), fs::perms::owner_all, ec);
  }
}

}  // namespace
}  // namespace qen::e2e
