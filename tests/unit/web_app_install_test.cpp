#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "shell/dispatcher.hpp"
#include "support/fake_toolkit.hpp"
#include "support/file_steps.hpp"
#include "support/poll.hpp"
#include "support/result_text.hpp"
#include "web_apps/app_install.hpp"
#include "web_apps/app_scheme.hpp"
#include "web_apps/app_store.hpp"
#include "web_apps/web_apps.hpp"

namespace qen::web_apps {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// The final slash makes demo the folder that file names resolve in; without it the last segment is
// dropped.
constexpr const char* k_base = "https://apps.example.org/demo/";

class InstallRules : public ::testing::Test {
 protected:
  // A null value means that no app was found at the base, while an error means that the
  // installation failed; the tests keep the two apart.
  platform::CommandResult install() { return install_web_app(http(), fake, "demo", k_base); }
  // The name is appended to the base as it stands, so the caller writes it in the escaped form
  // that the request will have.
  void answer(const std::string& name, long status, std::string body) {
    http().answer(std::string(k_base) + name, status, std::move(body));
  }
  test::FakeHttpClient& http() { return fake.fake_http; }
  fs::path app() const { return fake.roaming_dir() / "webapps" / "demo"; }
  test::FakeToolkit fake;
};

TEST_F(InstallRules, OnlyA2xxManifestIsAnApp) {
  // The rows sit on both sides of the range's ends: 199 and 300 are just outside, 200 and 299 just
  // inside.
  const std::pair<long, bool> cases[] = {{199, false}, {200, true},  {204, true},  {299, true},
                                         {300, false}, {304, false}, {404, false}, {503, false}};
  for (const auto& [status, app_there] : cases) {
    // Each round starts without the app, so the reply depends on this status alone and not on what
    // an earlier round installed.
    fs::remove_all(app());
    answer("qen-app.json", status, R"({"version":"1","files":["a.js"]})");
    answer("a.js", 200, "a");
    auto reply = install();
    ASSERT_TRUE(reply) << status << ": " << reply.error_text();
    EXPECT_EQ(reply->is_null(), !app_there) << status;
  }
}

TEST_F(InstallRules, AFileFailsOnlyWithAStatusFrom400To599) {
  answer("qen-app.json", 200, R"({"version":"1","files":["a.js"]})");
  const std::pair<long, bool> cases[] = {{200, true},  {203, true},  {302, true},  {399, true},
                                         {400, false}, {404, false}, {599, false}, {600, true}};
  for (const auto& [status, installs] : cases) {
    fs::remove_all(app());
    answer("a.js", status, "a");
    auto reply = install();
    EXPECT_EQ(static_cast<bool>(reply), installs) << status;
    if (!installs) {
      EXPECT_EQ(qen::test::error_text(reply), "status " + std::to_string(status) + " for " + k_base + "a.js");
      EXPECT_FALSE(fs::exists(app() / "current"));
      EXPECT_FALSE(fs::exists(app() / "next")) << status << ": the error page's body stayed behind";
    }
  }
}

TEST_F(InstallRules, FilesResolveAgainstTheBaseAndFailuresPassOnTheClientsText) {
  answer("qen-app.json", 200, R"({"version":"1","files":["sub/a b.js","%41.js"]})");
  answer("sub/a%20b.js", 200, "spaced");
  answer("%41.js", 200, "literal");
  ASSERT_TRUE(install());
  EXPECT_EQ(test::read_file(app() / "current" / "sub" / "a b.js"), "spaced");
  EXPECT_EQ(test::read_file(app() / "current" / "%41.js"), "literal");
  EXPECT_EQ(http().sessions(), 1);

  // Without the final '/' the base names its parent folder.
  EXPECT_EQ(install_web_app(http(), fake, "demo", "https://apps.example.org/demo").value(), Json(nullptr));
  EXPECT_EQ(http().requests().back(), "https://apps.example.org/qen-app.json");

  answer("qen-app.json", 200, R"({"version":"2","files":["unreachable.js"]})");
  http().fail(std::string(k_base) + "unreachable.js", "could not connect");
  EXPECT_EQ(qen::test::error_text(install()), "could not connect");
  EXPECT_EQ(test::read_file(app() / "current" / "sub" / "a b.js"), "spaced");
  EXPECT_FALSE(fs::exists(app() / "next"));
}

// Both halves of the containment check, each on its own: the same path on another origin, and the
// same origin outside the base folder.
TEST(ListedFile, LiesOnTheBasesOriginInsideItsFolder) {
  const struct {
    const char* file;
    const char* base;
    bool inside;
  } cases[] = {
      {"https://apps.example.org/demo/a.js", "https://apps.example.org/demo/", true},
      {"https://apps.example.org/demo/sub/a.js", "https://apps.example.org/demo/index.html", true},
      {"https://APPS.example.org:443/demo/a.js", "https://apps.example.org/demo/", true},
      // The same path on another origin.
      {"https://evil.example/demo/a.js", "https://apps.example.org/demo/", false},
      {"https://apps.example.org:8443/demo/a.js", "https://apps.example.org/demo/", false},
      {"http://apps.example.org/demo/a.js", "https://apps.example.org/demo/", false},
      {"https://sub.apps.example.org/demo/a.js", "https://apps.example.org/demo/", false},
      // The same origin outside the base folder.
      {"https://apps.example.org/a.js", "https://apps.example.org/demo/", false},
      {"https://apps.example.org/demox/a.js", "https://apps.example.org/demo/", false},
      {"https://apps.example.org/other/demo/a.js", "https://apps.example.org/demo/", false},
      {"https://apps.example.org/demo", "https://apps.example.org/demo/", false},
  };
  for (const auto& c : cases) {
    auto file = url::Url::parse(c.file);
    auto base = url::Url::parse(c.base);
    ASSERT_TRUE(file && base) << c.file;
    EXPECT_EQ(lies_under(*file, *base), c.inside) << c.file << " under " << c.base;
  }
}

// A name that the URL parser would turn into another host's address is no app's: the manifest is
// refused before any file is asked for.
TEST_F(InstallRules, ANameTheParserRewritesIsRefusedBeforeAnyFile) {
  for (const char* files :
       {R"(["ok.js", "\u0001/\t/evil.example/app/x.js"])", R"(["ok.js", "/\n/evil.example/x.js"])",
        R"(["ok.js", " //evil.example/x.js"])", R"(["ok.js", "x.js\u007f"])"}) {
    SCOPED_TRACE(files);
    answer("qen-app.json", 200, std::string(R"({"version":"1","files":)") + files + "}");
    answer("ok.js", 200, "ok");
    const std::size_t before = http().requests().size();
    auto installed = install();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed.value(), Json(nullptr));
    ASSERT_EQ(http().requests().size(), before + 1) << "only the manifest";
    EXPECT_FALSE(fs::exists(app() / "current"));
  }
}

// The installer decides by the client's kind of error, never by its words: a limit passed is one
// whatever the client calls it, and words that only read like one are passed on as any error.
TEST_F(InstallRules, TheKindOfTheClientsErrorDecidesNotItsText) {
  const std::string too_large_words(platform::k_http_too_large);
  // The same failure means different things by address: a manifest over the limit gives a null
  // reply, as if there were no app, while a file over the limit is an error with the installer's
  // own text.
  struct Case {
    const char* failing;  // the manifest or the file
    std::string text;
    ErrorKind kind;
    std::optional<Error> error;  // none: the reply is null
  } cases[] = {
      {"qen-app.json", "Maximum file size exceeded", ErrorKind::too_large, std::nullopt},
      {"qen-app.json", too_large_words, ErrorKind::other, Error{too_large_words}},
      {"a.js", "Maximum file size exceeded", ErrorKind::too_large,
       Error{"larger than 50 MB", ErrorKind::too_large}},
      {"a.js", too_large_words, ErrorKind::other, Error{too_large_words}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + ": " + c.text);
    fs::remove_all(app());
    answer("qen-app.json", 200, R"({"version":"1","files":["a.js"]})");
    answer("a.js", 200, "a");
    // Set after both answers, so that for the chosen address the failure takes the place of the
    // answer.
    http().fail(std::string(k_base) + c.failing, c.text, c.kind);
    auto reply = install();
    if (c.error) {
      EXPECT_EQ(qen::test::error_text(reply), c.error->text);
      if (!reply) {
        EXPECT_EQ(reply.error_kind(), c.error->kind);
      }
    } else {
      ASSERT_TRUE(reply) << reply.error_text();
      EXPECT_TRUE(reply->is_null());
    }
    EXPECT_FALSE(fs::exists(app() / "current"));
    // After a passed limit the unfinished next/ must be gone too; for the other kind of error
    // nothing is claimed about it.
    if (c.kind == ErrorKind::too_large) {
      EXPECT_FALSE(fs::exists(app() / "next"));
    }
  }
}

class InstallCommand : public ::testing::Test {
 protected:
  InstallCommand() : dispatcher(apps.commands()) {
    apps.attach(fake);
    fake.fake_http.answer(std::string(k_base) + "qen-app.json", 200, R"({"version":"1","files":["a.js"]})");
    fake.fake_http.answer(std::string(k_base) + "a.js", 200, "a");
  }
  // A failed ASSERT in here leaves only this helper and not the test that called it.
  void dispatch(const std::string& name, Json arguments, test::ReplyRecorder& replies) {
    ASSERT_TRUE(dispatcher.dispatch(fake, test::json_call(name, std::move(arguments)), replies.reply()));
  }
  fs::path app() const { return fake.roaming_dir() / "webapps" / "demo"; }
  test::FakeToolkit fake;
  // Declared before the dispatcher, because members are initialised in this order and the
  // dispatcher is built from apps.commands().
  WebApps apps;
  shell::Dispatcher dispatcher;
};

TEST_F(InstallCommand, WaitsForAForgettingOfTheSameAppToEnd) {
  platform::WindowOptions window;
  window.label = "main";
  ASSERT_TRUE(fake.create_window(window));
  platform::ViewOptions view;
  view.label = "webapp-demo";
  view.url = "dezara://demo/";
  view.bounds = platform::Bounds{0, 0, 1, 1};
  ASSERT_TRUE(test::create_view_now(fake, "main", view));
  test::write_file(app() / "data" / "cookies", "x");

  test::ReplyRecorder forgot, installed, other;
  dispatch("forget_web_app", {{"id", "demo"}}, forgot);
  dispatch("install_web_app", {{"id", "demo"}, {"url", k_base}}, installed);
  dispatch("install_web_app", {{"id", "other"}, {"url", "https://apps.example.org/other/"}}, other);
  fake.run_tasks();
  EXPECT_EQ(other.count(), 1u) << "another app waited too";
  EXPECT_EQ(installed.count(), 0u) << "installed during the forgetting";
  const auto requests = fake.fake_http.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), std::string(k_base) + "qen-app.json"), 0);

  ASSERT_EQ(fake.profile_releases.size(), 1u);
  fake.profile_releases[0].second();
  fake.run_tasks();
  EXPECT_TRUE(forgot.only());
  auto reply = installed.only();
  ASSERT_TRUE(reply) << reply.error_text();
  EXPECT_EQ(test::read_file(app() / "current" / "a.js"), "a") << "the forgetting deleted the new install";
  EXPECT_FALSE(fs::exists(app() / "data"));
}

// The program's stop reaches the HTTP session of an installation through the task's services: a
// stalled transfer ends at once with the client's cancellation and nothing is installed.
TEST_F(InstallCommand, TheProgramsStopCancelsAStalledInstallation) {
  fake.fake_http.stall(std::string(k_base) + "qen-app.json");
  test::ReplyRecorder installed;
  dispatch("install_web_app", {{"id", "demo"}, {"url", k_base}}, installed);
  // run_tasks blocks inside the stalled transfer, so it gets its own thread and this one stays
  // free to request the stop.
  auto worker = std::async(std::launch::async, [this] { fake.run_tasks(); });
  // Waiting for the recorded request makes the stop hit a transfer under way and not one that has
  // yet to begin.
  test::poll_until([&] { return !fake.fake_http.requests().empty(); });
  ASSERT_EQ(fake.fake_http.requests().size(), 1u) << "the installation never asked";
  EXPECT_EQ(installed.count(), 0u);
  fake.stop.request_stop();
  ASSERT_EQ(worker.wait_for(20s), std::future_status::ready) << "the stop did not reach the session";
  auto reply = installed.only();
  ASSERT_FALSE(reply);
  EXPECT_EQ(qen::test::error_text(reply), platform::k_http_cancelled);
  EXPECT_FALSE(fs::exists(app() / "current"));
}

}  // namespace
}  // namespace qen::web_apps

namespace qen::web_apps {
namespace {

class GenerationSwap : public ::testing::Test {
 protected:
  // Both bodies carry the version, so the content shows its generation: version 7 serves "page 7"
  // and "script 7".
  void serve(const std::string& version) {
    fake.fake_http.answer(std::string(k_base) + "qen-app.json", 200,
                          R"({"version":")" + version + R"(","files":["index.html","a.js"]})");
    fake.fake_http.answer(std::string(k_base) + "index.html", 200, "page " + version);
    fake.fake_http.answer(std::string(k_base) + "a.js", 200, "script " + version);
  }
  platform::CommandResult install(const std::string& version) {
    serve(version);
    return install_web_app(fake.fake_http, fake, "demo", k_base);
  }
  fs::path app() const { return fake.roaming_dir() / "webapps" / "demo"; }
  test::FakeToolkit fake;
};

using test::can_exchange;

// Requests made while generations are swapped find every file present in both, every time, and
// always a whole file of one generation: where the file system exchanges the two folders in one
// step, and where the swap is two renames (a file system without the exchange, and Windows, which
// also renames no folder with a file open below it), which the program's own reads wait for.
TEST_F(GenerationSwap, NoRequestMissesAFileDuringManySwaps) {
  ASSERT_TRUE(install("0"));
  std::vector<bool> two_renames = {!can_exchange(fake.roaming_dir())};
  if (!two_renames[0]) two_renames.push_back(true);
  const files::Watcher no_exchange = [](const files::Seen& seen) {
    return seen.step == files::Step::exchange ? EINVAL : 0;
  };
  int version = 0;
  for (const bool renames : two_renames) {
    SCOPED_TRACE(renames ? "two renames" : "the file system's exchange");
    files::watch(renames ? &no_exchange : nullptr);
    std::atomic<bool> swapping{true};
    std::atomic<int> answered{0}, missed{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
      readers.emplace_back([&] {
        while (swapping.load()) {
          for (const char* name : {"index.html", "a.js"}) {
            const AppFileResponse response = app_file_response(fake.roaming_dir() / "webapps", "demo", name);
            const std::string_view whole = name == std::string_view("a.js") ? "script " : "page ";
            if (response.status == 404) {
              ++missed;
            } else if (response.status != 200 || !response.body.starts_with(whole) ||
                       response.body.size() <= whole.size()) {
              ++wrong;
            }
            ++answered;
          }
        }
      });
    }
    // The readers are joined before a failed installation ends the test, which reports its reason.
    std::string failed;
    for (const int last = version + 60; version < last && failed.empty();) {
      if (auto installed = install(std::to_string(++version)); !installed) failed = installed.error_text();
    }
    swapping = false;
    for (auto& reader : readers) reader.join();
    files::watch(nullptr);
    ASSERT_EQ(failed, "") << "an installation failed";
    EXPECT_EQ(missed.load(), 0) << "of " << answered.load() << " requests";
    EXPECT_EQ(wrong.load(), 0) << "of " << answered.load() << " requests";
    EXPECT_GT(answered.load(), 0);
  }
}

// A crash between the two renames of a swap (a file system without the exchange) leaves old/ and
// no current/; the next installation, even one that cannot reach its server, gives old/ back.
TEST_F(GenerationSwap, AnAppWithOldAndNoCurrentGetsOldBack) {
  ASSERT_TRUE(install("1"));
  // The rename produces the state between the two steps, and next/ gets a half-written file as
  // well.
  fs::rename(app() / "current", app() / "old");
  test::write_file(app() / "next" / "index.html", "half");
  fake.fake_http.fail(std::string(k_base) + "qen-app.json", "could not connect");
  EXPECT_EQ(qen::test::error_text(install_web_app(fake.fake_http, fake, "demo", k_base)),
            "could not connect");
  EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "page 1");
  EXPECT_EQ(web_app_files(fake, "demo")["version"], "1");
  EXPECT_FALSE(fs::exists(app() / "old"));
  EXPECT_FALSE(fs::exists(app() / "next"));

  // And at start, without any installation.
  fs::rename(app() / "current", app() / "old");
  tidy_web_apps(fake);
  EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "page 1");
}

// Leftovers of a killed installation go at the start of the next one, same version included
// (which downloads nothing).
TEST_F(GenerationSwap, LeftoversGoAtTheNextInstallation) {
  ASSERT_TRUE(install("1"));
  test::write_file(app() / "old" / "index.html", "half of an old one");
  test::write_file(app() / "next" / "a.js", "half of a new one");
  const auto requests = fake.fake_http.requests().size();
  EXPECT_EQ(install("1").value()["version"], "1");
  EXPECT_EQ(fake.fake_http.requests().size(), requests + 1) << "only the manifest";
  EXPECT_FALSE(fs::exists(app() / "old"));
  EXPECT_FALSE(fs::exists(app() / "next"));
}

// A swap that fails between its two renames leaves the previous generation in old/: the failed
// installation puts it back and takes its own next/ with it.
TEST_F(GenerationSwap, ASwapFailedBetweenItsRenamesGivesThePreviousGenerationBack) {
  ASSERT_TRUE(install("1"));
  test::FileSteps steps(fake.roaming_dir());
  steps.refuse([](const files::Seen& seen) {
    if (seen.step == files::Step::exchange) return EINVAL;  // a file system without the exchange
    if (seen.step == files::Step::rename && seen.path.filename() == "next") return EIO;
    return 0;
  });
  EXPECT_FALSE(install("2"));
  EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "page 1");
  EXPECT_FALSE(fs::exists(app() / "old"));
  EXPECT_FALSE(fs::exists(app() / "next"));
}

// At start, after the recovery: every app's next/ and old/ and a forget cut short go in a task, each
// in its app's turn, so an installation that holds the turn keeps what it is filling.
TEST_F(GenerationSwap, AtStartATaskClearsWhatACrashLeftInEachAppsTurn) {
  ASSERT_TRUE(install("1"));
  const fs::path other = fake.roaming_dir() / "webapps" / "other";
  test::write_file(app() / "old" / "index.html", "half of an old one");
  test::write_file(app() / "next" / "a.js", "half of a new one");
  test::write_file(fake.roaming_dir() / "webapps" / ".forget-gone" / "current" / "a.js", "x");
  test::write_file(fake.roaming_dir() / "webapps" / ".other" / "keep", "x");
  // Not the hidden name of any app this program forgot.
  test::write_file(fake.roaming_dir() / "webapps" / ".forget-Not An Id" / "keep", "x");

  // An installation of `other` holds its turn, waiting for its server, with its next/ begun.
  WebApps apps;
  fake.fake_http.stall("https://apps.example.org/other/qen-app.json");
  test::ReplyRecorder installing;
  fake.spawn([&] {
    apps.install(fake.task_services(), "other", "https://apps.example.org/other/", installing.reply());
  });
  auto worker = std::async(std::launch::async, [this] { fake.run_tasks(); });
  test::poll_until(
      [&] { return fake.fake_http.requests().back().starts_with("https://apps.example.org/other/"); });
  test::write_file(other / "next" / "a.js", "being filled");

  apps.clear_leftovers(fake.task_services());
  EXPECT_TRUE(fs::exists(app() / "next")) << "cleared before the task ran";
  fake.run_tasks();
  EXPECT_FALSE(fs::exists(app() / "old"));
  EXPECT_FALSE(fs::exists(app() / "next"));
  EXPECT_EQ(test::read_file(app() / "current" / "a.js"), "script 1");
  EXPECT_FALSE(fs::exists(fake.roaming_dir() / "webapps" / ".forget-gone"));
  EXPECT_TRUE(fs::exists(fake.roaming_dir() / "webapps" / ".other" / "keep")) << "not the program's";
  EXPECT_TRUE(fs::exists(fake.roaming_dir() / "webapps" / ".forget-Not An Id" / "keep"))
      << "not the program's";
  EXPECT_TRUE(fs::exists(other / "next" / "a.js")) << "cleared during the installation's turn";

  fake.stop.request_stop();
  ASSERT_EQ(worker.wait_for(20s), std::future_status::ready);
  fake.run_tasks();
  EXPECT_EQ(installing.count(), 1u);
  EXPECT_FALSE(fs::exists(other / "next")) << "left once the turn was free";
}

}  // namespace
}  // namespace qen::web_apps
