#include <gtest/gtest.h>

#include <algorithm>

#include "base/identity.hpp"
#include "server/server_setting.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "support/fake_toolkit.hpp"
#include "support/file_times.hpp"
#include "support/result_text.hpp"

namespace qen::shell {
namespace {

// Start-up as the program runs it, until it has finished on the fake's loop: its outcome.
Status set_up(Shell& shell, test::FakeToolkit& fake) {
  std::optional<Status> outcome;
  shell.setup(fake, [&outcome](Status done) { outcome = std::move(done); });
  fake.turn_loop();
  return outcome ? std::move(*outcome) : Status(fail("the start-up never finished"));
}

// The same from a shell of its own.
Status setup(test::FakeToolkit& fake) {
  Shell shell;
  return set_up(shell, fake);
}

// Gives the index of the first matching line, or log.size() when there is none. Comparing with
// log.size() therefore states that a call was not made, and an EXPECT_LT between two lines fails
// when the first of them is missing.
std::size_t position(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<std::size_t>(std::find(log.begin(), log.end(), line) - log.begin());
}

TEST(Setup, OpensTheMainWindowOnTheDefaultServer) {
  test::FakeToolkit fake;
  ASSERT_TRUE(setup(fake));

  ASSERT_TRUE(fake.has_window("main"));
  const auto& window = fake.windows.at("main");
  EXPECT_EQ(window.options.title, "QEN");
  EXPECT_EQ(window.options.inner_size, (platform::Size{1280, 840}));
  EXPECT_EQ(window.options.min_inner_size, (platform::Size{400, 560}));
  EXPECT_EQ(window.permission_sets_at_creation, 1u) << "the server's set is granted before any window exists";

  ASSERT_TRUE(fake.has_view("main"));
  const auto& view = fake.views.at("main");
  EXPECT_EQ(view.window_label, "main");
  EXPECT_EQ(view.options.url, server::default_server_origin() + "/");
  EXPECT_FALSE(view.options.bounds) << "the main view fills the window and follows its size";
  EXPECT_FALSE(view.options.profile_dir);
  EXPECT_FALSE(view.options.navigation_policy) << "the main view may go anywhere";
  EXPECT_TRUE(view.options.new_window);
  EXPECT_TRUE(view.options.builtin_error_page) << "an unreachable server must leave a way back";
  EXPECT_GT(view.options.answer_timeout.count(), 0)
      << "a server that never answers must end in the error page";
  EXPECT_EQ(view.options.setup_page, "qen://localhost/index.html")
      << "while it connects, the window must offer the way to the setup page";
  EXPECT_TRUE(view.options.reader_keys);

  const auto sets = fake.permissions().sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].remote_patterns, std::vector<std::string>{server::default_server_origin() + "/*"});
  EXPECT_LT(position(fake.log, "create_window main"), position(fake.log, "create_view main"));
  EXPECT_FALSE(fake.roaming_dir().empty());
  EXPECT_FALSE(std::filesystem::exists(fake.roaming_dir())) << "start-up writes nothing";
}

TEST(Setup, StartsTheUpdateCheckLastAndDoesNotWaitForIt) {
  // The key is fixed when the program is built, so a build without one skips this test instead of
  // failing it.
  if (identity::updater_public_key().empty()) GTEST_SKIP() << "built without an update key";
  test::FakeToolkit fake;
  ASSERT_TRUE(setup(fake));
  ASSERT_EQ(fake.delayed_tasks.size(), 1u) << "the update check did not start";
  EXPECT_EQ(fake.delayed_tasks[0].delay, std::chrono::seconds(10));
  // The log gives the delay in milliseconds, so ten seconds read as 10000. Being the last line, it
  // also shows that start-up asked the toolkit for nothing logged afterwards.
  EXPECT_EQ(fake.log.back(), "spawn_after 10000");
  EXPECT_LT(position(fake.log, "create_view main"), position(fake.log, "spawn_after 10000"));
  // The fake keeps the delayed task without running it, so a request seen here could only come
  // from start-up itself.
  EXPECT_TRUE(fake.fake_http.requests().empty()) << "checked before the first wait ended";
}

TEST(Setup, OpensOnTheStoredServer) {
  const struct {
    const char* content;
    std::string start;
  } cases[] = {
      {R"({"url":"https://docs.example.org"})", "https://docs.example.org/"},
      {R"({"url":"HTTPS://Docs.Example.ORG:8443/start/"})", "https://docs.example.org:8443/"},
      {R"({"url":"http://[::1]:3000"})", "http://[::1]:3000/"},
      {R"({"url":"http://docs.example.org"})", server::default_server_origin() + "/"},
      {R"({"url":42})", server::default_server_origin() + "/"},
      {"", server::default_server_origin() + "/"},
  };
  for (const auto& c : cases) {
    // A new toolkit for each row, so that neither the stored file nor the recorded views carry
    // over.
    test::FakeToolkit fake;
    test::write_file(fake.roaming_dir() / "server.json", c.content);
    ASSERT_TRUE(setup(fake)) << c.content;
    EXPECT_EQ(fake.views.at("main").options.url, c.start) << c.content;
    const std::string origin = c.start.substr(0, c.start.size() - 1);
    EXPECT_EQ(fake.permissions().sets().at(0).remote_patterns, std::vector<std::string>{origin + "/*"})
        << c.content;
  }
}

// The window and the view are made to fail in turn. Either way the toolkit's own text has to come
// back in the status unchanged.
TEST(Setup, FailuresOfTheWindowOrViewEndIt) {
  {
    test::FakeToolkit fake;
    fake.fail_create_window = "cannot open display";
    auto status = setup(fake);
    ASSERT_FALSE(status);
    EXPECT_EQ(qen::test::error_text(status), "cannot open display");
    EXPECT_FALSE(fake.has_window("main"));
    EXPECT_EQ(position(fake.log, "create_view main"), fake.log.size()) << "no view without a window";
  }
  {
    test::FakeToolkit fake;
    fake.fail_create_view = "no browser engine";
    auto status = setup(fake);
    ASSERT_FALSE(status);
    EXPECT_EQ(qen::test::error_text(status), "no browser engine");
  }
}

// Both folders are missing at once, and set-up still has to succeed, with the default server's
// start page.
TEST(Setup, GoesOnWithoutDataOrDownloadsFolders) {
  test::FakeToolkit fake;
  fake.fail_data_dir = "no data dir";
  fake.fail_downloads_dir = "no downloads";
  ASSERT_TRUE(setup(fake));
  EXPECT_EQ(fake.views.at("main").options.url, server::default_server_origin() + "/");
}

TEST(Setup, PrunesOldDocumentsAndPlacesMainViewDownloads) {
  test::FakeToolkit fake;
  const auto old_version = fake.local_dir() / "documents" / "d" / "v";
  test::write_file(old_version / "a.pdf", "x");
  test::make_older(old_version, std::chrono::hours(24 * 8));
  test::write_file(fake.download_dir() / "report.pdf", "taken");
  const auto proposed = fake.root() / "proposed";
  test::write_file(proposed / "report.pdf", "the engine's folder");
  const auto request = [&](std::string name, std::string url) {
    return platform::DownloadRequest{std::move(name), std::move(url), proposed, {".part"}};
  };
  {
    Shell shell;
    ASSERT_TRUE(set_up(shell, fake));
    const auto& download = fake.views.at("main").options.download;
    ASSERT_TRUE(download);
    EXPECT_EQ(download(request("report.pdf", "https://docs.example.org/files/7")).value(),
              fake.download_dir() / "report (1).pdf");
    EXPECT_EQ(download(request("", "https://docs.example.org/files/summary%202026.pdf?x=1")).value(),
              fake.download_dir() / "summary%202026.pdf")
        << "without a suggestion the address's last segment names the file, still percent-encoded";
    test::write_file(fake.download_dir() / "a.txt.part", "");
    EXPECT_EQ(download(request("a.txt", "")).value(), fake.download_dir() / "a (1).txt")
        << "the engine's own files beside a download count";
    fake.run_tasks();  // the pruning is a task
  }
  EXPECT_FALSE(std::filesystem::exists(fake.local_dir() / "documents" / "d"));
  EXPECT_EQ(test::read_file(fake.download_dir() / "report.pdf"), "taken");

  // Without a Downloads folder the engine's folder holds it, under a name of its own all the same:
  // the engine's choice would replace the file there.
  test::FakeToolkit without;
  without.fail_downloads_dir = "no downloads";
  Shell shell;
  ASSERT_TRUE(set_up(shell, without));
  const auto& download = without.views.at("main").options.download;
  ASSERT_TRUE(download);
  EXPECT_EQ(download(request("report.pdf", "https://docs.example.org/report.pdf")).value(),
            proposed / "report (1).pdf");
  EXPECT_EQ(test::read_file(proposed / "report.pdf"), "the engine's folder");
}

// The engine's own choice would replace a file of the name in a web app's view too: those views
// place their downloads as the main view does, and tell how they ended.
TEST(Setup, AppViewsPlaceTheirDownloadsLikeTheMainView) {
  test::FakeToolkit fake;
  Shell shell;
  ASSERT_TRUE(set_up(shell, fake));
  test::write_file(fake.roaming_dir() / "webapps" / "demo" / "current" / "qen-app.json",
                   R"({"version":"1","files":["index.html"]})");
  test::ReplyRecorder replies;
  const Json place = {{"id", "demo"},
                      {"url", "https://demo.dezara.localhost/index.html"},
                      {"bounds", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}}};
  ASSERT_TRUE(shell.dispatcher().dispatch(fake, test::json_call("web_app_place", place), replies.reply()));
  fake.run_tasks();
  ASSERT_TRUE(replies.only());
  const auto& options = fake.views.at("webapp-demo").options;
  ASSERT_TRUE(options.download);
  EXPECT_TRUE(options.download_finished);
  EXPECT_TRUE(options.download_failed);
  test::write_file(fake.download_dir() / "sheet.xlsx", "the user's");
  EXPECT_EQ(options.download({"sheet.xlsx", "https://x.example/sheet.xlsx", fake.root(), {}}).value(),
            fake.download_dir() / "sheet (1).xlsx");
  EXPECT_EQ(test::read_file(fake.download_dir() / "sheet.xlsx"), "the user's");
}

// After a crash: an app between the two renames of a swap gets its previous generation back before
// any window exists; what is only left over goes in a task, which start-up does not wait for.
TEST(Setup, MendsAHalfSwappedAppAtOnceAndClearsTheRestInATask) {
  test::FakeToolkit fake;
  const auto app = fake.roaming_dir() / "webapps" / "demo";
  test::write_file(app / "old" / "qen-app.json", R"({"version":"1","files":["a.js"]})");
  test::write_file(app / "old" / "a.js", "a");
  test::write_file(app / "next" / "a.js", "half");
  const auto partial = fake.local_dir() / "documents" / "d" / "v" / ".partial";
  test::write_file(partial, "half");
  // No process has an id beyond the largest the kernel gives out (2^22).
  const auto temporary = fake.roaming_dir() / ".server.json.tmp-99999999-x";
  test::write_file(temporary, "half");
  {
    Shell shell;
    ASSERT_TRUE(set_up(shell, fake));
    EXPECT_EQ(test::read_file(app / "current" / "a.js"), "a");
    EXPECT_TRUE(std::filesystem::exists(app / "next") && std::filesystem::exists(partial) &&
                std::filesystem::exists(temporary))
        << "start-up waited for the clearing";
    EXPECT_GE(fake.run_tasks(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(app / "next"));
  EXPECT_FALSE(std::filesystem::exists(app / "old"));
  EXPECT_FALSE(std::filesystem::exists(partial.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(test::read_file(app / "current" / "a.js"), "a");
}

TEST(Shell, ListsTheDocumentsPermissionFirstInTheServerSet) {
  Shell shell;
  const auto set = shell.server_access().permission_set("https://docs.example.org", 1);
  // front() needs at least one element, so an empty list has to end the test first.
  ASSERT_FALSE(set.permissions.empty());
  EXPECT_EQ(set.permissions.front(), "allow-open-document");
}

TEST(FocusMainWindow, RestoresAndFocusesIgnoringErrors) {
  test::FakeToolkit fake;
  focus_main_window(fake);
  EXPECT_TRUE(fake.log.empty()) << "a hand-over before the window exists does nothing";

  ASSERT_TRUE(setup(fake));
  fake.windows.at("main").minimized = true;
  focus_main_window(fake);
  EXPECT_FALSE(fake.windows.at("main").minimized);
  EXPECT_EQ(fake.windows.at("main").focus_count, 1);
  // Restoring has to come before focusing, so the order in the log is checked as well as the
  // outcome.
  EXPECT_LT(position(fake.log, "unminimize_window main"), position(fake.log, "focus_window main"));

  fake.fail_unminimize = "cannot restore";
  focus_main_window(fake);
  EXPECT_EQ(fake.windows.at("main").focus_count, 2) << "focus is given even when restoring fails";
  fake.fail_focus = "cannot focus";
  // Restoring and focusing now both fail, and the call has only to return normally.
  focus_main_window(fake);
}

TEST(Run, AssemblesAndRunsTheApplication) {
  test::FakeApplication app;
  Shell shell;  // outlives the hooks it registers
  EXPECT_EQ(shell.run(app), 0);
  // The first check asks whether the set-up hook ran at all, the second whether it succeeded.
  ASSERT_TRUE(app.setup_result);
  EXPECT_TRUE(*app.setup_result);
  // The whole log is compared, so an added, missing or moved call fails here. The hooks, the
  // scheme and the stop token have to be in place before build, and the tasks are ended after the
  // stop has been requested.
  const std::vector<std::string> expected = {"on_hand_over", "register_scheme dezara",  "set_command_handler",
                                             "set_setup",    "set_stop_token",          "build",
                                             "run",          "end_tasks after the stop"};
  EXPECT_EQ(app.log, expected);
  EXPECT_TRUE(shell.stop_token().stop_requested());

  ASSERT_TRUE(app.built_with);
  const auto& config = *app.built_with;
  EXPECT_EQ(config.application_id, "app.tavu.qen.desktop");
  EXPECT_EQ(config.window_state_file, ".window-state.json");
  EXPECT_EQ(config.builtin_pages_csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  ASSERT_EQ(config.permission_sets.size(), 1u);
  // This set covers the built-in pages of the main window alone. The server's pages get theirs
  // during set-up, once the server is known.
  const auto& builtin = config.permission_sets[0];
  EXPECT_EQ(builtin.identifier, "qen-desktop");
  EXPECT_EQ(builtin.description, "QEN, the reader app on the desktop");
  EXPECT_TRUE(builtin.builtin_pages);
  EXPECT_TRUE(builtin.remote_patterns.empty());
  EXPECT_EQ(builtin.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(builtin.permissions,
            (std::vector<std::string>{"allow-kept-documents", "allow-open-kept-document", "allow-server-info",
                                      "allow-set-server", "allow-reset-server"}));

  // The registered hook reaches the dispatcher, and the hand-over the main window.
  test::ReplyRecorder replies;
  ASSERT_TRUE(app.command_handler);
  // True means the dispatcher took the call. The command "open" below is not one of its own and
  // gets false.
  EXPECT_TRUE(app.command_handler(test::json_call("server_info"), replies.reply()));
  ASSERT_TRUE(replies.only().ok());
  platform::Reply kept = replies.reply();
  EXPECT_FALSE(app.command_handler(test::json_call("open", {{"url", "https://x/"}}), kept));

  app.fake.windows.at("main").minimized = true;
  ASSERT_TRUE(app.hand_over);
  app.hand_over(app.fake, {"/home/u/report.pdf"}, "/home/u");
  EXPECT_FALSE(app.fake.windows.at("main").minimized);
  EXPECT_TRUE(app.fake.opened_uris.empty()) << "a later start's arguments are dropped";
}

TEST(Run, ABuildFailureStopsWithTheErrorText) {
  test::FakeApplication app;
  app.fail_build = "another instance misbehaved";
  // Capturing starts before the shell exists and ends right after run(), so the comparison below
  // covers all that run() wrote to stderr, including the line break.
  testing::internal::CaptureStderr();
  Shell shell;
  const int status = shell.run(app);
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "error while running QEN: another instance misbehaved\n");
  EXPECT_EQ(position(app.log, "run"), app.log.size()) << "the loop does not run";
  // Set-up did not run either, since the build failed first.
  EXPECT_FALSE(app.setup_result);
}

TEST(NewWindowPolicy, IsTheMainViewsAndIgnoresOpenerFailures) {
  test::FakeToolkit fake;
  ASSERT_TRUE(setup(fake));
  // The shell made by setup() is already gone, so this handler has to work without it.
  const auto& handler = fake.views.at("main").options.new_window;
  handler("https://elsewhere.example/");
  EXPECT_EQ(fake.opened_uris, std::vector<std::string>{"https://elsewhere.example/"});
  fake.fail_open_uri = "no handler for https";
  handler("https://elsewhere.example/2");
  // The fake does not record an address it failed to open, so the count stays at 1. That the
  // handler returns normally is the other half of the check.
  EXPECT_EQ(fake.opened_uris.size(), 1u);
}

}  // namespace
}  // namespace qen::shell
