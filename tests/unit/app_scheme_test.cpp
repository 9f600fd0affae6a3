/*
 * Checks how the files of an installed web app are answered, over one folder tree that the fixture
 * writes for each of its tests. app_file_response is tried directly with an id and a raw path;
 * app_scheme_answer then reaches the same files from a dezara: address, and app_scheme_handler
 * does so off the calling thread. The https interception is checked in two steps: which addresses
 * it takes, then what it answers, compared with the scheme's answer for the same path. Where a
 * test makes the data folder fail, it does so last, because the fake keeps failing from then on.
 */
#include "web_apps/app_scheme.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/files.hpp"
#include "platform/content_type.hpp"
#include "support/fake_toolkit.hpp"
#include "support/loopback.hpp"
#include "web_apps/app_store.hpp"

namespace qen::web_apps {
namespace {

namespace fs = std::filesystem;

class AppFiles : public ::testing::Test {
 protected:
  AppFiles() {
    for (const char* name : {"index.html", "app.js", "a b.png", "LOGO.PNG", "data.csv", ".htaccess", "file.",
                             "sub/deep.css", "100%.txt", "\xc3\xa4.txt",
                             // Names no app lists: the URL parser would drop or strip these characters.
                             "tab\there.txt", "\x01.txt", "del\x7f.txt", " lead.txt", "trail.txt "}) {
      // Each body carries the file's own name, so a served body shows which file was read and not
      // just that one was. The names are UTF-8 bytes and go through path_from_utf8, because a
      // narrow string is not read as UTF-8 by std::filesystem::path on every system.
      test::write_file(current() / files::path_from_utf8(name), std::string("content of ") + name);
    }
    test::write_file(root() / "other" / "current" / "secret.txt", "other app");
    // Beside the store, where an id that is no app id would lead.
    test::write_file(root() / ".." / "current" / "index.html", "outside the store");
    // Files beside current/ in the same app folder. A path of "/../next/staged.js" joined to
    // current/ without a check would reach this one, so its 404 below comes from refusing the path
    // and not from a missing file.
    test::write_file(root() / "demo" / "next" / "staged.js", "staged");
    test::write_file(root() / "demo" / "data" / "cookies", "profile");
  }
  fs::path root() const { return fake.roaming_dir() / "webapps"; }
  fs::path current() const { return root() / "demo" / "current"; }
  test::FakeToolkit fake;
};

// Slashes at the front are all dropped, so "", "/" and "///" give index.html, but an empty segment
// further in ("/sub//deep.css") is refused. Percent escapes are decoded once, before the name is
// checked: "/sub%2Fdeep.css" becomes sub/deep.css and is served, while "/sub/%2E%2E/app.js"
// becomes sub/../app.js and is refused although app.js exists. The tab, control and edge-space
// names exist on disk too, so only the name rule can turn them into a 404.
TEST_F(AppFiles, ServesTheFilesOfTheInstalledGenerationOnly) {
  const struct {
    const char* id;
    const char* path;
    const char* file;  // null: 404
  } cases[] = {
      {"demo", "/", "index.html"},
      {"demo", "", "index.html"},
      {"demo", "///", "index.html"},
      {"demo", "/index.html", "index.html"},
      {"demo", "//app.js", "app.js"},
      {"demo", "/a%20b.png", "a b.png"},
      {"demo", "/LOGO.PNG", "LOGO.PNG"},
      {"demo", "/sub/deep.css", "sub/deep.css"},
      {"demo", "/sub%2Fdeep.css", "sub/deep.css"},
      {"demo", "/100%.txt", "100%.txt"},  // a '%' without two hex digits stays
      {"demo", "/100%25.txt", "100%.txt"},
      {"demo", "/%C3%A4.txt", "\xc3\xa4.txt"},
      {"demo", "/%C3.txt", nullptr},  // not UTF-8 once decoded
      {"demo", "/%FF", nullptr},
      {"demo", "/sub/", nullptr},  // no index below the top
      {"demo", "/sub", nullptr},   // a folder
      {"demo", "/missing.js", nullptr},
      {"demo", "/%2e%2e/other/current/secret.txt", nullptr},
      {"demo", "/../other/current/secret.txt", nullptr},
      {"demo", "/sub/%2E%2E/app.js", nullptr},
      {"demo", "/a%5Cb", nullptr},
      {"demo", "/a%3Ab", nullptr},
      {"demo", "/a%00b", nullptr},
      {"demo", "/tab%09here.txt", nullptr},
      {"demo", "/%01.txt", nullptr},
      {"demo", "/del%7F.txt", nullptr},
      {"demo", "/%20lead.txt", nullptr},
      {"demo", "/trail.txt%20", nullptr},
      {"demo", "/sub//deep.css", nullptr},
      {"demo", "/../next/staged.js", nullptr},
      {"demo", "/qen-app.json", nullptr},  // not installed here
      {"Demo", "/index.html", nullptr},
      {"-x", "/index.html", nullptr},
      {"..", "/index.html", nullptr},
      {"", "/index.html", nullptr},
      {"other", "/index.html", nullptr},
      {"none", "/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.path);
    AppFileResponse answer = app_file_response(root(), c.id, c.path);
    // A bad id, a refused path, a folder and a missing file all give this same answer, so a page
    // cannot tell from it which of them it met.
    if (!c.file) {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.content_type, "text/plain");
      EXPECT_EQ(answer.body, "not found");
      continue;
    }
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::string("content of ") + c.file);
    EXPECT_EQ(answer.content_type, platform::content_type_for(c.file));
  }
  // The loop takes its expected type from content_type_for; these two lines pin literal values, so
  // an error in that function shows here as well.
  EXPECT_EQ(app_file_response(root(), "demo", "/").content_type, "text/html; charset=utf-8");
  EXPECT_EQ(app_file_response(root(), "demo", "/a%20b.png").content_type, "image/png");
}

// The query and the fragment are dropped before the lookup, and an address without a path means
// index.html. The host keeps its case under this scheme, so "Demo" is no app id and gives 404,
// unlike the https form, whose host is lower-cased. An address with no host, or one that does not
// parse, gives a 404 too, not an error of its own.
TEST_F(AppFiles, TheSchemeRouteTakesIdAndPathFromTheAddressAndNeverCaches) {
  const struct {
    const char* uri;
    int status;
    const char* body;
  } cases[] = {
      {"dezara://demo/", 200, "content of index.html"},
      {"dezara://demo", 200, "content of index.html"},
      {"dezara://demo/index.html?v=2#top", 200, "content of index.html"},
      {"dezara://demo/a%20b.png", 200, "content of a b.png"},
      {"dezara://Demo/index.html", 404, "not found"},
      {"dezara://-x/index.html", 404, "not found"},
      {"dezara:///index.html", 404, "not found"},
      {"dezara:index.html", 404, "not found"},
      {"not a url", 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    platform::SchemeResponse answer = app_scheme_answer(fake, c.uri);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.headers, (platform::Headers{{"cache-control", "no-cache"}}));
  }
  // A data folder that cannot be found is a 500 with an empty body: the reason, "no home", does
  // not reach the page. The no-cache header is still there, as on the 404s above.
  fake.fail_data_dir = "no home";
  platform::SchemeResponse failed = app_scheme_answer(fake, "dezara://demo/");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.content_type, "text/plain");
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(failed.headers, (platform::Headers{{"cache-control", "no-cache"}}));
}

// Nothing here calls run_one, so a function handed to run_on_loop or spawn would wait in the queue
// unrun. The answers can arrive only if the handler does its work through spawn_in, which
// LoopQueue passes to a real task runtime.
TEST_F(AppFiles, TheHandlerAnswersEachRequestOnceFromAnotherThread) {
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::pair<std::thread::id, platform::SchemeResponse>> answers;
  test::LoopQueue tasks;  // after what its tasks use: its end waits for them
  platform::SchemeHandler handler = app_scheme_handler(fake, tasks);
  constexpr int k_requests = 8;
  for (int i = 0; i < k_requests; ++i) {
    platform::SchemeRequest request;
    request.method = "GET";
    // Odd numbers ask for a file that exists and even ones for a missing file: of the 8 requests,
    // 1, 3, 5 and 7 get a 200, which is the count of 4 checked at the end.
    request.url = i % 2 ? "dezara://demo/app.js" : "dezara://demo/missing";
    handler(request, [&](platform::SchemeResponse response) {
      std::lock_guard lock(mutex);
      answers.emplace_back(std::this_thread::get_id(), std::move(response));
      answered.notify_all();
    });
  }
  // Declared after tasks, so it is released first. If the assertion below returns early, late
  // answers can still take the mutex while the end of tasks waits for them.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      answered.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == k_requests; }));
  int served = 0;
  for (const auto& [thread, response] : answers) {
    EXPECT_NE(thread, std::this_thread::get_id()) << "a file was read on the calling thread";
    served += response.status == 200;
  }
  EXPECT_EQ(served, k_requests / 2);
}

// Only the scheme and the ending ".dezara.localhost" decide whether an address is taken. What
// stands before that ending is handed on unchecked, even "" or "a.b", and app_file_response
// refuses such ids later. The path keeps its escapes ("/a%20b.png") because that function decodes
// them; decoding here as well would do it twice.
TEST(InterceptedAppRequests, AreTheHttpsAddressesBelowTheAppDomain) {
  const struct {
    const char* uri;
    const char* id;  // null: left alone
    const char* path;
  } cases[] = {
      {"https://demo.dezara.localhost/app.js", "demo", "/app.js"},
      {"https://demo.dezara.localhost", "demo", "/"},
      {"https://demo.dezara.localhost/a%20b.png?x=1", "demo", "/a%20b.png"},
      {"https://DEMO.Dezara.Localhost/", "demo", "/"},  // the host is lower-cased by the parser
      {"https://.dezara.localhost/", "", "/"},
      {"https://a.b.dezara.localhost/", "a.b", "/"},
      {"http://demo.dezara.localhost/app.js", nullptr, nullptr},
      {"https://dezara.localhost/", nullptr, nullptr},
      {"https://demo.dezara.localhost.example/", nullptr, nullptr},
      {"https://demodezara.localhost/", nullptr, nullptr},
      {"dezara://demo/", nullptr, nullptr},
      {"not a url", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto request = intercepted_app_request(c.uri);
    if (!c.id) {
      EXPECT_FALSE(request);
      continue;
    }
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, c.id);
    EXPECT_EQ(request->path, c.path);
  }
}

// The header block is one string, its lines joined by CRLF with none after the last. An address
// below the app domain gets an answer even when the file is missing, here a 404.
TEST_F(AppFiles, TheInterceptionAnswersWithReasonAndTheExactHeaderBlock) {
  auto served = intercepted_app_answer(fake, "GET", "https://demo.dezara.localhost/app.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->reason, "OK");
  EXPECT_EQ(served->headers, "Content-Type: text/javascript; charset=utf-8\r\nCache-Control: no-cache");
  EXPECT_EQ(served->body, "content of app.js");
  auto missing = intercepted_app_answer(fake, "GET", "https://other.dezara.localhost/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_EQ(missing->headers, "Content-Type: text/plain\r\nCache-Control: no-cache");
  EXPECT_EQ(missing->body, "not found");
  // No answer at all, as opposed to a 404, means that the request is not for an app. The dezara:
  // form belongs here too, since the interception takes https addresses only.
  for (const char* left_alone : {"http://demo.dezara.localhost/app.js", "https://docs.example/app.js",
                                 "dezara://demo/app.js", "not a url"})
    EXPECT_FALSE(intercepted_app_answer(fake, "GET", left_alone)) << left_alone;
}

// Whatever the request, the interception's answer is the app scheme's for the same app and path.
TEST_F(AppFiles, TheInterceptionGivesTheAppSchemesAnswer) {
  const char* const paths[] = {"/",
                               "/index.html",
                               "/app.js",
                               "/a%20b.png",
                               "/sub/deep.css",
                               "/sub%2Fdeep.css",
                               "/%C3%A4.txt",
                               "/100%25.txt",
                               "/../other/current/secret.txt",
                               "/%2e%2e/other/current/secret.txt",
                               "/LOGO.PNG",
                               "/missing",
                               "/staged.js",
                               "/app.js?x=1#y"};
  // POST and OPTIONS get what GET gets. Comparing the two routes would not notice if both went
  // wrong in the same way; the fixed values in the tests above cover that.
  for (const char* method : {"GET", "POST", "OPTIONS"}) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::string(method) + " " + path);
      const platform::SchemeResponse scheme = app_scheme_answer(fake, std::string("dezara://demo") + path);
      auto intercepted =
          intercepted_app_answer(fake, method, std::string("https://demo.dezara.localhost") + path);
      ASSERT_TRUE(intercepted);
      EXPECT_EQ(intercepted->status, scheme.status);
      EXPECT_EQ(intercepted->body, scheme.body);
      // The scheme's answer keeps its content type in a field apart from its headers, while the
      // interception puts both into one block, so the expected block is built from that type.
      EXPECT_EQ(intercepted->headers, intercepted_header_block(scheme.content_type));
    }
  }
  // HEAD is the one method tried that differs: status and headers stay those of GET and only the
  // body goes.
  auto head = intercepted_app_answer(fake, "HEAD", "https://demo.dezara.localhost/app.js");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers, "Content-Type: text/javascript; charset=utf-8\r\nCache-Control: no-cache");
  EXPECT_EQ(head->body, "") << "a HEAD answer has no body";

  fake.fail_data_dir = "no home";
  auto failed = intercepted_app_answer(fake, "GET", "https://demo.dezara.localhost/app.js");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->reason, "Internal Server Error");
  EXPECT_EQ(failed->headers, "Content-Type: text/plain\r\nCache-Control: no-cache");
  EXPECT_EQ(failed->body, "");
}

}  // namespace
}  // namespace qen::web_apps
