/*
 * Exercises FeedUpdater without a network: a table of canned answers stands in for the HTTP
 * client, and a temporary folder holds the program file to be replaced. A test fills the table,
 * builds an updater whose settings carry a freshly made public key, then runs either the feed
 * check or the install. The install tests skip the check and hand over an update signed on the
 * spot. Results are judged from three sides: the returned value or error text, the requests the
 * fake recorded, and what is left in the folder. The install tests differ by platform, since
 * Windows starts the package while elsewhere it replaces the program file.
 */
#include "updates/feed_updater.hpp"
#include "support/result_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <winerror.h>
#endif

#include <algorithm>
#include <fstream>
#include <map>

#include "base/files.hpp"
#include "support/minisign_keys.hpp"
#include "support/poll.hpp"
#include "support/temp_dir.hpp"
#include "updates/install.hpp"

namespace qen::updates {
namespace {

constexpr const char* k_feed = "https://docs.example/api/desktop/update.json";
constexpr const char* k_package_url = "https://dl.example/qen-1.0.1";
// A target that is not this build's.
#ifdef _WIN32
constexpr std::string_view k_other_target = "linux-x86_64";
#else
constexpr std::string_view k_other_target = "windows-x86_64";
#endif
const std::string k_old_program = "#!/bin/sh\necho old\n";
// 19 bytes of script, 100000 '#' and a newline make 100020 bytes, so the flip at byte 5000, the
// cut at 4096 and the cap of 1000 below all fall inside the body.
const std::string k_new_program = "#!/bin/sh\necho new\n" + std::string(100000, '#') + "\n";

// Answers from a table; get_to_file writes the body to the file as a client streams it, and a
// body over max_body fails the way the client's cap does.
class FakeHttp : public platform::HttpClient {
 public:
  // A set error wins over status and body, as a transport failure yields no response at all.
  struct Answer {
    long status = 200;
    std::string body;
    std::optional<std::string> error;
  };
  // Keyed by the exact URL; a URL without an entry fails like a host that does not resolve.
  std::map<std::string, Answer> answers;
  // Filled before the answer is looked up, so requests that fail are counted too. The options list
  // grows in step with it.
  std::vector<std::string> requested;
  std::vector<platform::HttpRequestOptions> options;

  // Keeps only a reference to the FakeHttp, so what is recorded outlives the session and a test
  // can read it after the updater is done.
  class Session : public platform::HttpSession {
   public:
    explicit Session(FakeHttp& http) : http_(http) {}
    Result<platform::HttpResponse> get(const std::string& url,
                                       const platform::HttpRequestOptions& o) override {
      return answer(url, o);
    }
    Result<platform::HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& file,
                                               const platform::HttpRequestOptions& o) override {
      // An error returns here, before the file is opened: a refused or failed request leaves no
      // file of the fake's making. An HTTP error status is not such an error, so the body of a 404
      // does reach the disk.
      QEN_TRY_ASSIGN(auto response, answer(url, o));
      std::ofstream(file, std::ios::binary | std::ios::trunc) << response.body;
      // The caller gets the status but no body, so it has to take the package from the file.
      response.body.clear();
      return response;
    }
    void cancel() override {}

   private:
    Result<platform::HttpResponse> answer(const std::string& url, const platform::HttpRequestOptions& o) {
      http_.requested.push_back(url);
      http_.options.push_back(o);
      const auto it = http_.answers.find(url);
      if (it == http_.answers.end()) return fail("Could not resolve host");
      if (it->second.error) return fail(*it->second.error);
      // A body of exactly max_body bytes passes; one byte more fails. Without a cap the size is
      // not looked at.
      if (o.max_body && it->second.body.size() > *o.max_body) return platform::http_too_large();
      return platform::HttpResponse{it->second.status, it->second.body, url};
    }
    FakeHttp& http_;
  };
  std::unique_ptr<platform::HttpSession> open_session() override { return std::make_unique<Session>(*this); }
};

// The arguments are pasted in unescaped, so they must not hold quotes or backslashes.
std::string manifest(const std::string& version, const std::string& signature_base64) {
  return R"({"version":")" + version + R"(","notes":"n","platforms":{")" + std::string(k_platform_target) +
         R"(":{"url":")" + k_package_url + R"(","signature":")" + signature_base64 + R"("}}})";
}

// Googletest builds a new fixture object for each test, so the folder and the HTTP table start
// fresh, while the two keys are shared by the whole suite and are only read by the tests.
class FeedUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new test::MinisignKey();
    other_ = new test::MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }

  FeedUpdaterTest() {
    dir_.write("qen", k_old_program);
    // An uncommon mode, so that an install which fell back to a default such as 0755 or 0644 would
    // show.
    std::filesystem::permissions(dir_ / "qen", std::filesystem::perms(0751));
  }

  // Gives null after recording the failure; callers assert on the pointer before they use it.
  std::unique_ptr<FeedUpdater> make(const std::string& feed = k_feed) {
    auto made = FeedUpdater::create(http_, settings(feed));
    if (!made) ADD_FAILURE() << made.error_text();
    return made ? std::move(made).value() : nullptr;
  }
  // The running version is 1.0.0, the one the feed's versions are compared with.
  FeedUpdaterSettings settings(const std::string& feed) const {
    return {feed, key_->public_key_base64(), "1.0.0", dir_ / "qen", k_max_package_bytes, {}};
  }
  // Signs exactly the bytes passed in, whatever the HTTP table serves. A test makes a mismatch by
  // serving other bytes than it signed.
  Update signed_update(const std::string& body, bool legacy = false) const {
    Update u;
    u.release.version = "1.0.1";
    u.package = {k_package_url, test::base64(key_->sign_bytes(body, legacy))};
    return u;
  }
  // Only the program file is left in its folder, and it is still the old one.
  void expect_untouched() const {
    EXPECT_EQ(dir_.read("qen"), k_old_program);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1)
        << "a download was left";
  }

  static inline test::MinisignKey* key_ = nullptr;
  static inline test::MinisignKey* other_ = nullptr;
  test::TempDir dir_;
  FakeHttp http_;
};

TEST_F(FeedUpdaterTest, RefusesAFeedThatIsNotHttpsAndAKeyItCannotRead) {
  for (const char* feed : {"http://127.0.0.1:8123/api/desktop/update.json", "ftp://docs.example/u.json",
                           "file:///tmp/update.json", "docs.example/api/desktop/update.json", ""}) {
    EXPECT_FALSE(FeedUpdater::create(http_, settings(feed))) << feed;
  }
  EXPECT_EQ(qen::test::error_text(FeedUpdater::create(http_, settings("http://127.0.0.1:8123/u.json"))),
            "only https");
  // The last entry comes from the same key pair that the other tests use successfully, so it is
  // refused for its form and not for the key itself.
  for (const std::string& key : {std::string(), std::string("not a key"), key_->public_key_file()}) {
    auto s = settings(k_feed);
    s.public_key = key;
    EXPECT_FALSE(FeedUpdater::create(http_, s)) << key;
  }
  // Creating an updater sends no request, whether it succeeds or not.
  EXPECT_TRUE(http_.requested.empty());
}

TEST_F(FeedUpdaterTest, ChecksTheFeedForANewerVersionWithAPackageForThisTarget) {
  // Two levels of outcome: ok tells whether check() succeeded, and an empty version with ok set
  // means a good answer that offers no update.
  struct Case {
    long status;
    std::string body;
    bool ok;
    std::optional<std::string> version;
  };
  // Versions order as in semantic versioning: 1.0.0+build.9 equals 1.0.0 because build metadata
  // does not count, and 1.0.0-rc.1 comes before it. A manifest without this target is a success
  // with no update, but an entry for this target that lacks its signature is an error.
  const Case cases[] = {
      {200, manifest("1.0.1", "c2ln"), true, "1.0.1"},
      {200, manifest("2.0.0-beta.1+b7", "c2ln"), true, "2.0.0-beta.1+b7"},
      {200, manifest("1.0.0", "c2ln"), true, std::nullopt},
      {200, manifest("1.0.0+build.9", "c2ln"), true, std::nullopt},
      {200, manifest("1.0.0-rc.1", "c2ln"), true, std::nullopt},
      {200, manifest("0.9.0", "c2ln"), true, std::nullopt},
      {200,
       R"({"version":"1.0.1","platforms":{")" + std::string(k_other_target) +
           R"(":{"url":"https://x/","signature":"c2ln"}}})",
       true, std::nullopt},
      {200, R"({"version":"1.0.1"})", true, std::nullopt},
      {204, manifest("1.0.1", "c2ln"), true, "1.0.1"},
      {404, manifest("1.0.1", "c2ln"), false, std::nullopt},
      {500, "", false, std::nullopt},
      {301, manifest("1.0.1", "c2ln"), false, std::nullopt},
      {200, "<html>not json</html>", false, std::nullopt},
      {200,
       R"({"version":"1.0.1","platforms":{")" + std::string(k_platform_target) +
           R"(":{"url":"https://x/"}}})",
       false, std::nullopt},
      {200, std::string(k_max_manifest_bytes + 1, ' '), false, std::nullopt},
  };
  // One updater serves all cases from the same URL, so this also shows that check() asks again
  // each time and keeps no earlier answer.
  auto updater = make();
  ASSERT_TRUE(updater);
  for (const auto& c : cases) {
    http_.answers[k_feed] = {c.status, c.body, std::nullopt};
    const auto found = updater->check();
    // Shortened because the last body is longer than the manifest cap.
    const std::string what = std::to_string(c.status) + " " + c.body.substr(0, 120);
    ASSERT_EQ(found.ok(), c.ok) << what << (found ? "" : " -> " + found.error_text());
    if (!found) continue;
    // Must stop the test on a mismatch, since the lines below dereference the inner optional.
    ASSERT_EQ(found->has_value(), c.version.has_value()) << what;
    if (c.version) {
      EXPECT_EQ((*found)->release.version, *c.version);
      EXPECT_EQ((*found)->package.url, k_package_url);
      EXPECT_EQ((*found)->package.signature, "c2ln");
    }
  }
  ASSERT_FALSE(http_.options.empty());
  EXPECT_EQ(http_.options.back().max_body, k_max_manifest_bytes);
  http_.answers.clear();
  EXPECT_EQ(qen::test::error_text(updater->check()), "Could not resolve host");
}

#ifndef _WIN32
TEST_F(FeedUpdaterTest, InstallsAVerifiedPackageOverTheProgramFileWithItsMode) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    // Puts the old content back for the second pass. The mode is set only in the constructor, so
    // the second pass also relies on the first install having kept it.
    dir_.write("qen", k_old_program);
    http_.answers[k_package_url] = {200, k_new_program, std::nullopt};
    auto updater = make();
    ASSERT_TRUE(updater);
    const auto installed = updater->download_and_install(signed_update(k_new_program, legacy));
    ASSERT_TRUE(installed) << installed.error_text();
    EXPECT_EQ(dir_.read("qen"), k_new_program);
    const auto mode = std::filesystem::status(dir_ / "qen").permissions();
    EXPECT_EQ(static_cast<unsigned>(mode), 0751u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
    ASSERT_FALSE(http_.options.empty());
    EXPECT_EQ(http_.options.back().max_body, k_max_package_bytes);
  }
}
#else
// The package is the program's installer: the test's one writes down how it was started, into the
// folder it was given, as "installed.txt".
TEST_F(FeedUpdaterTest, StartsTheVerifiedInstallerSilentlyForTheProgramsFolder) {
  const auto installer = files::read_whole_file(QEN_TEST_INSTALLER);
  ASSERT_TRUE(installer) << installer.error_text();
  http_.answers[k_package_url] = {200, *installer, std::nullopt};
  auto updater = make();
  ASSERT_TRUE(updater);
  const auto installed = updater->download_and_install(signed_update(*installer));
  ASSERT_TRUE(installed) << installed.error_text();
  EXPECT_EQ(dir_.read("qen"), k_old_program) << "the installer replaces the program, not the updater";
  // The installer runs in a process of its own and renames its note into place when done: the
  // folder is polled for it, with a deadline for a loaded machine.
  ASSERT_TRUE(test::poll_until([&] { return std::filesystem::exists(dir_ / "installed.txt"); }))
      << "the installer did not run";
  const std::string written = dir_.read("installed.txt");
  EXPECT_EQ(written, "/S /START /D=" + files::path_to_utf8(dir_.path()) + "\n");
  // The running installer is the downloaded package; a later start of the program removes it.
  int packages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // Adds 1 for each name that starts with the prefix.
    packages += files::path_to_utf8(entry.path().filename()).starts_with(package_prefix(dir_ / "qen"));
  }
  EXPECT_EQ(packages, 1);
  EXPECT_EQ(http_.options.back().max_body, k_max_package_bytes);
}

TEST_F(FeedUpdaterTest, EndsTheProgramForTheInstaller) {
  auto updater = make();
  ASSERT_TRUE(updater);
  // The statement runs in a child process, so ending the program does not end the test run; a
  // restart() that returned would fail the test.
  EXPECT_EXIT((void)updater->restart(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(FeedUpdaterTest, AnyFaultLeavesTheProgramFileAsItWas) {
  std::string flipped = k_new_program;
  // Turns one '#' (0x23) into 0x03; the length stays the same, so only the signature can tell.
  flipped[5000] ^= 0x20;
  Update good = signed_update(k_new_program);
  Update by_other_key = good;
  // A well-formed signature of the right bytes, so the key is the only thing wrong with it.
  by_other_key.package.signature = test::base64(other_->sign_bytes(k_new_program));
  Update damaged = good;
  damaged.package.signature = "bm90IGEgc2lnbmF0dXJl";
  Update empty_signature = good;
  empty_signature.package.signature = "";
  Update insecure = good;
  insecure.package.url = "http://dl.example/qen-1.0.1";

  // Where error is empty, only the failure itself is checked, not its text.
  struct Case {
    const char* what;
    Update update;
    FakeHttp::Answer answer;
    std::optional<std::string> error;  // the error text when it matters
    bool downloads;                    // whether the package is asked for at all
  };
  // A signature that cannot be ours is refused before the package is asked for.
  const Case cases[] = {
      {"a flipped byte", good, {200, flipped, {}}, "signature mismatch", true},
      {"a truncated download", good, {200, k_new_program.substr(0, 4096), {}}, "signature mismatch", true},
      {"an empty download", good, {200, "", {}}, "signature mismatch", true},
      {"another key's signature", by_other_key, {200, k_new_program, {}}, "wrong key id", false},
      {"a damaged signature", damaged, {200, k_new_program, {}}, std::nullopt, false},
      {"no signature", empty_signature, {200, k_new_program, {}}, std::nullopt, false},
      {"status 404", good, {404, k_new_program, {}}, "HTTP status 404", true},
      {"status 500", good, {500, "", {}}, "HTTP status 500", true},
      {"status 199", good, {199, k_new_program, {}}, "HTTP status 199", true},
      {"a transport error",
       good,
       {200, "", std::string("Connection reset by peer")},
       "Connection reset by peer",
       true},
      {"a plain-http package", insecure, {200, k_new_program, {}}, "only https", false},
  };
  for (const auto& c : cases) {
    http_.answers.clear();
    http_.answers[c.update.package.url] = c.answer;
    // Cleared so that the count below belongs to this case alone.
    http_.requested.clear();
    auto updater = make();
    ASSERT_TRUE(updater);
    const auto installed = updater->download_and_install(c.update);
    ASSERT_FALSE(installed) << c.what;
    // Exactly one request even after a 500 or a reset connection: a failed download is not
    // retried.
    EXPECT_EQ(std::count(http_.requested.begin(), http_.requested.end(), c.update.package.url),
              c.downloads ? 1 : 0)
        << c.what;
    if (c.error) {
      EXPECT_EQ(qen::test::error_text(installed), *c.error) << c.what;
    }
    SCOPED_TRACE(c.what);
    expect_untouched();
  }
}

TEST_F(FeedUpdaterTest, APackageOverTheCapIsRefused) {
  auto s = settings(k_feed);
  // The package is 100020 bytes and correctly signed, so the cap is the only reason to refuse it.
  s.max_package_bytes = 1000;
  auto updater = FeedUpdater::create(http_, s);
  ASSERT_TRUE(updater);
  http_.answers[k_package_url] = {200, k_new_program, std::nullopt};
  const auto installed = (*updater)->download_and_install(signed_update(k_new_program));
  ASSERT_FALSE(installed);
  EXPECT_EQ(qen::test::error_text(installed), platform::k_http_too_large);
  EXPECT_EQ(installed.error_kind(), ErrorKind::too_large);
  EXPECT_EQ(http_.options.back().max_body, 1000u);
  expect_untouched();
}

TEST_F(FeedUpdaterTest, AProgramFileInAFolderThatIsGoneFailsCleanly) {
  auto s = settings(k_feed);
  // create() still succeeds with this path; the missing folder shows only when an install needs a
  // place for the package.
  s.executable = dir_ / "missing" / "qen";
  auto updater = FeedUpdater::create(http_, s);
  ASSERT_TRUE(updater);
  http_.answers[k_package_url] = {200, k_new_program, std::nullopt};
#ifdef _WIN32
  const std::string missing = files::windows_error_text(ERROR_PATH_NOT_FOUND);
#else
  const std::string missing = "No such file or directory";
#endif
  EXPECT_EQ(qen::test::error_text((*updater)->download_and_install(signed_update(k_new_program))), missing);
  EXPECT_TRUE(http_.requested.empty()) << "downloaded without a place for the package";
}

}  // namespace
}  // namespace qen::updates
