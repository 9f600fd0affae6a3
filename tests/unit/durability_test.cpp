// The order of every writer's steps on the disk: content synced before the name that makes it
// count, and the folder synced after that name changed. A crash or a power cut between any two
// steps then leaves the old state or the new one, never a name on missing content.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/files.hpp"
#include "documents/document_store.hpp"
#include "platform/window_state.hpp"
#include "platform/zoom.hpp"
#include "server/server_access.hpp"
#include "server/server_switching.hpp"
#include "support/fake_toolkit.hpp"
#include "support/file_steps.hpp"
#include "support/file_times.hpp"
#include "support/result_text.hpp"
#include "updates/install.hpp"
#include "web_apps/app_install.hpp"
#include "web_apps/web_apps.hpp"

namespace qen {
namespace {

namespace fs = std::filesystem;

// serve_app appends file names directly to this base, so the slash at its end is needed to form
// addresses such as ".../demo/a.js".
constexpr const char* k_base = "https://apps.example.org/demo/";

class Durability : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fake.create_window({"main", "QEN", {1280, 840}, {400, 560}}));
    platform::ViewOptions view;
    view.label = "main";
    view.url = "qen://localhost/index.html";
    ASSERT_TRUE(test::create_view_now(fake, "main", view));
  }
  fs::path root() const { return fake.roaming_dir().parent_path(); }
  void serve_app(const std::string& version, const std::vector<std::string>& names) {
    Json list = Json::array();
    for (const auto& name : names) {
      list.push_back(name);
      fake.fake_http.answer(std::string(k_base) + name, 200, version + ":" + name);
    }
    fake.fake_http.answer(std::string(k_base) + "qen-app.json", 200,
                          Json{{"version", version}, {"files", list}}.dump());
  }
  Status install() {
    auto reply = web_apps::install_web_app(fake.fake_http, fake, "demo", k_base);
    if (!reply) return reply.error();
    return {};
  }
  test::FakeToolkit fake;
};

// One row per writer: prepare sets up the disk unrecorded, write runs under the recorder, and
// in_order lists the expected steps.
struct Case {
  const char* writer;
  // May be empty, for writers that need nothing on the disk beforehand; the loop tests it before
  // the call.
  std::function<void(Durability&)> prepare;
  std::function<Status(Durability&)> write;
  std::vector<std::string> in_order;
};

using test::can_exchange;

// Document copies are read-only, and Windows deletes no read-only file: write access first.
void remove_with_read_only_copies(const fs::path& dir) {
  // With an error code, the iterator over a missing folder is an empty range instead of an
  // exception. A local folder that no case has created yet is therefore no problem.
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ignored))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  // This overload throws on a real failure but accepts a missing folder, so a case cannot silently
  // start with files left by the one before.
  fs::remove_all(dir);
}

TEST_F(Durability, EveryWriterSyncsBeforeANameCountsAndSyncsTheFolderAfter) {
  const std::string r = "roaming";
  const std::string app = "roaming/webapps/demo";
  const std::string version = "local/documents/d/v";
  server::ServerAccess access;
  const bool exchanges = can_exchange(root());
  const Case cases[] = {
      {"server.json set",
       {},
       [&](Durability& t) { return server::set_server(t.fake, access, "main", "https://other.example"); },
       {"mkdir " + r, "create " + r + "/<tmp>", "write " + r + "/<tmp>", "sync " + r + "/<tmp>",
        "close " + r + "/<tmp>", "rename " + r + "/<tmp> -> " + r + "/server.json", "sync_dir " + r}},
      {"server.json reset",
       [](Durability& t) {
         test::write_file(t.fake.roaming_dir() / "server.json", R"({"url":"https://x.example"})");
       },
       [&](Durability& t) { return server::reset_server(t.fake, access, "main"); },
       {"unlink " + r + "/server.json", "sync_dir " + r}},
      {"zoom",
       {},
       [](Durability& t) { return platform::save_zoom(t.fake.roaming_dir() / ".zoom.json", 1.25); },
       {"create " + r + "/<tmp>", "write " + r + "/<tmp>", "sync " + r + "/<tmp>",
        "rename " + r + "/<tmp> -> " + r + "/.zoom.json", "sync_dir " + r}},
      {"window state",
       {},
       [](Durability& t) {
         return platform::save_window_states(t.fake.roaming_dir() / ".window-state.json",
                                             {{"main", platform::WindowState{}}});
       },
       {"create " + r + "/<tmp>", "write " + r + "/<tmp>", "sync " + r + "/<tmp>",
        "rename " + r + "/<tmp> -> " + r + "/.window-state.json", "sync_dir " + r}},
      {"open_document",
       {},
       [](Durability& t) {
         return documents::store_copy(t.fake.local_dir() / "documents" / "d" / "v", "a.pdf", "%PDF");
       },
       {"mkdir " + version, "write " + version + "/.partial", "sync " + version + "/.partial",
        "chmod " + version + "/.partial", "close " + version + "/.partial",
        "rename " + version + "/.partial -> " + version + "/a.pdf", "sync_dir " + version}},
      {"pruning",
       [](Durability& t) {
         const fs::path dir = t.fake.local_dir() / "documents" / "d" / "v";
         test::write_file(dir / "a.pdf", "%PDF");
         test::make_older(dir, std::chrono::hours(24 * 8));
       },
       [](Durability& t) {
         documents::KeyLocks locks;
         documents::prune_documents(t.fake.local_dir() / "documents", fs::file_time_type::clock::now(),
                                    locks);
         return Status{};
       },
       {"rename " + version + " -> local/documents/d/.pruned-v", "sync_dir local/documents/d",
        "remove_tree local/documents/d/.pruned-v"}},
      // A generation is flushed once, as a whole, after its last file and before the name that
      // makes it count; no file of it is flushed on its own.
      {"first installation",
       [](Durability& t) {
         t.serve_app("1", {"a.js", "img/b.png"});
       },
       [](Durability& t) { return t.install(); },
       {"mkdir " + app + "/next", "mkdir " + app + "/next/img", "create " + app + "/next/qen-app.json",
        "write " + app + "/next/qen-app.json", "close " + app + "/next/qen-app.json",
        "sync_tree " + app + "/next", "rename " + app + "/next -> " + app + "/current", "sync_dir " + app}},
      {"installation over an older version",
       [](Durability& t) {
         t.serve_app("1", {"a.js"});
         (void)t.install();
         t.serve_app("2", {"a.js"});
       },
       [](Durability& t) { return t.install(); },
       // Where the file system cannot exchange two names (Windows never can), the swap is the two
       // renames that WithoutTheExchangeTheSwapTakesTwoSyncedRenames checks.
       exchanges
           ? std::vector<std::string>{"close " + app + "/next/qen-app.json", "sync_tree " + app + "/next",
                                      "exchange " + app + "/next -> " + app + "/current", "sync_dir " + app,
                                      "rename " + app + "/next -> " + app + "/old",
                                      "remove_tree " + app + "/old"}
           : std::vector<std::string>{"close " + app + "/next/qen-app.json", "sync_tree " + app + "/next",
                                      "rename " + app + "/current -> " + app + "/old", "sync_dir " + app,
                                      "rename " + app + "/next -> " + app + "/current", "sync_dir " + app,
                                      "remove_tree " + app + "/old"}},
      {"forget",
       [](Durability& t) {
         test::write_file(t.fake.roaming_dir() / "webapps" / "demo" / "current" / "a.js", "a");
       },
       [](Durability& t) {
         web_apps::WebApps apps;
         apps.attach(static_cast<platform::Windows&>(t.fake));
         t.fake.run_tasks_at_once = true;
         test::ReplyRecorder replies;
         apps.forget(t.fake.task_services(), "demo", replies.reply());
         t.fake.run_tasks();
         t.fake.release_profiles();
         t.fake.run_tasks();
         auto reply = replies.only();
         if (!reply) return Status(reply.error());
         return Status{};
       },
       {"rename " + app + " -> roaming/webapps/.forget-demo", "sync_dir roaming/webapps",
        "remove_tree roaming/webapps/.forget-demo"}},
  };
  for (const Case& c : cases) {
    remove_with_read_only_copies(fake.roaming_dir());
    remove_with_read_only_copies(fake.local_dir());
    if (c.prepare) c.prepare(*this);
    test::FileSteps steps(root());
    const Status written = c.write(*this);
    ASSERT_TRUE(written) << c.writer << ": " << written.error_text();
    EXPECT_TRUE(steps.in_order(c.in_order)) << c.writer << " took these steps:\n" << steps.shown();
    // However a writer flushes (file by file, or all at once), nothing is put in place first.
    EXPECT_EQ(steps.unflushed_renames(), std::vector<std::string>{}) << c.writer << ":\n" << steps.shown();
  }
}

// Between the flush of a generation and its swap nothing of it is written, and no file of it is
// flushed on its own: the one flush covers the whole generation, or the swap could name a file
// still in memory.
TEST_F(Durability, AGenerationIsFlushedOnceAfterItsLastFileAndBeforeItsSwap) {
  serve_app("1", {"a.js", "img/b.png", "c.css"});
  test::FileSteps steps(root());
  ASSERT_TRUE(install());
  const auto all = steps.steps();
  const std::string next = "roaming/webapps/demo/next";
  const auto flush = std::find(all.begin(), all.end(), "sync_tree " + next);
  ASSERT_NE(flush, all.end()) << steps.shown();
  EXPECT_EQ(std::count(all.begin(), all.end(), "sync_tree " + next), 1) << steps.shown();
  for (auto it = all.begin(); it != all.end(); ++it) {
    const bool in_next = it->find(" " + next + "/") != std::string::npos;
    EXPECT_FALSE(in_next && (it->starts_with("sync ") || it->starts_with("sync_dir "))) << *it << "\n"
                                                                                        << steps.shown();
    EXPECT_FALSE(it > flush && in_next && !it->starts_with("rename ") && !it->starts_with("exchange "))
        << *it << " after the flush\n"
        << steps.shown();
  }
}

// A disk that fails the flush of a generation fails the installation before the swap: the old
// generation stays current.
TEST_F(Durability, AFailedFlushOfTheGenerationKeepsTheOldOne) {
  serve_app("1", {"a.js"});
  ASSERT_TRUE(install());
  serve_app("2", {"a.js"});
  test::FileSteps steps(root());
  steps.refuse([](const files::Seen& seen) { return seen.step == files::Step::sync_tree ? EIO : 0; });
  const Status installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(qen::test::error_text(installed), files::os_error_text(EIO));
  EXPECT_EQ(test::read_file(fake.roaming_dir() / "webapps" / "demo" / "current" / "a.js"), "1:a.js");
  for (const auto& step : steps.steps())
    EXPECT_FALSE(step.starts_with("exchange ") || step.starts_with("rename ")) << step;
}

// On Windows the update is the installer's to write (install_win32.cpp); the updater replaces no file.
#ifndef _WIN32
TEST_F(Durability, TheUpdateIsSyncedWithTheProgramsModeBeforeItReplacesTheProgram) {
  const fs::path executable = root() / "bin" / "qen";
  test::write_file(executable, "old program");
  fs::permissions(executable, fs::perms(0755));
  auto package = updates::PackageFile::create_beside(executable);
  ASSERT_TRUE(package) << package.error_text();
  test::write_file(package->path(), "new program");
  auto fd = updates::open_package(*package);
  ASSERT_TRUE(fd);
  const std::string name = "bin/" + package->path().filename().string();
  test::FileSteps steps(root());
  ASSERT_TRUE(updates::install_package(*package, *fd, executable));
  EXPECT_TRUE(
      steps.in_order({"chmod " + name, "sync " + name, "rename " + name + " -> bin/qen", "sync_dir bin"}))
      << steps.shown();
  EXPECT_EQ(test::read_file(executable), "new program");
}
#endif

// A file system without the exchange of two names (EINVAL) still gets the new generation, by the
// two renames, each followed by a sync of the app folder.
TEST_F(Durability, WithoutTheExchangeTheSwapTakesTwoSyncedRenames) {
  serve_app("1", {"a.js"});
  ASSERT_TRUE(install());
  serve_app("2", {"a.js"});
  test::FileSteps steps(root());
  // A non-zero return makes the step fail with that errno, and 0 lets it go ahead. Only the
  // exchange is refused, so the fallback's renames really happen and are recorded.
  steps.refuse([](const files::Seen& seen) { return seen.step == files::Step::exchange ? EINVAL : 0; });
  ASSERT_TRUE(install());
  const std::string app = "roaming/webapps/demo";
  // The old generation is removed last, after the folder sync that makes current name the new one
  // on the disk.
  EXPECT_TRUE(steps.in_order({"rename " + app + "/current -> " + app + "/old", "sync_dir " + app,
                              "rename " + app + "/next -> " + app + "/current", "sync_dir " + app,
                              "remove_tree " + app + "/old"}))
      << steps.shown();
  EXPECT_EQ(test::read_file(fake.roaming_dir() / "webapps" / "demo" / "current" / "a.js"), "2:a.js");
  EXPECT_FALSE(fs::exists(fake.roaming_dir() / "webapps" / "demo" / "old"));
}

// A disk that fails the sync fails the write: the old content stays and no temporary is left.
TEST_F(Durability, AFailedSyncFailsTheWriteAndKeepsTheOldFile) {
  const fs::path file = fake.roaming_dir() / "server.json";
  test::write_file(file, "old");
  test::FileSteps steps(root());
  // Refusing the sync stops the write before its rename, which is why server.json must still read
  // "old" afterwards.
  steps.refuse([](const files::Seen& seen) { return seen.step == files::Step::sync ? EIO : 0; });
  const Status written = files::write_file_atomic(file, "new");
  ASSERT_FALSE(written);
  // The errno given by the refusal has to reach the caller as the system's text for it, not as a
  // general failure.
  EXPECT_EQ(qen::test::error_text(written), files::os_error_text(EIO));
  EXPECT_EQ(test::read_file(file), "old");
  // server.json is the only entry the test put there, so a temporary left behind would make the
  // count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(fake.roaming_dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qen
