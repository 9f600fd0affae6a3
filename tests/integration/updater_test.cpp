// The updater against a real HTTPS server on loopback with packages signed by the real minisign
// command: the manifest, the streamed download, the signature check, the replacement of the
// program file and the restart into the new one.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform_gtk/curl_http_client.hpp"
#include "support/fake_toolkit.hpp"
#include "support/https_fixture.hpp"
#include "support/minisign_keys.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"
#include "updates/feed_updater.hpp"

namespace qen::updates {
namespace {

namespace fs = std::filesystem;
using test::HttpsFixture;
using test::TestPki;

// Exits with 3, so the restart test can tell the outcomes apart: 3 is the old program, 99 a
// restart that returned, and 0 the new one.
const std::string k_old_program = "#!/bin/sh\nexit 3\n";

// The new program announces itself: it writes its arguments next to itself and ends.
std::string new_program(const fs::path& marker) {
  // The padding is a shell comment that makes the package larger than 200,000 bytes, well past the
  // 64 KiB cap used further down. The marker's path stands in single quotes, so it must not
  // contain one.
  return "#!/bin/sh\nprintf 'restarted %s' \"$*\" > '" + marker.string() + "'\n# " +
         std::string(200000, 'x') + "\n";
}

// The values are pasted in without JSON escaping, so they must not hold quotes or backslashes.
// Only linux-x86_64 is offered.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version +
         R"(","notes":"Better.","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
         url + R"(","signature":")" + signature + R"("}}})";
}

// Holds an installed old program, an https server for feed and package, and a signing key.
// Certificates and program live in separate directories, so the count of files beside the program
// sees only what an update leaves there.
class UpdaterIntegration : public ::testing::Test {
 protected:
  // One key pair serves the whole suite: the updaters are given its public half and publish signs
  // with it. A test that needs a foreign signature makes a key of its own.
  static void SetUpTestSuite() { key_ = new test::MinisignKey(); }
  static void TearDownTestSuite() { delete key_; }

  UpdaterIntegration()
      : pki_(TestPki::create(pki_dir_.path())),
        client_(platform::gtk::create_http_client(pki_.ca_file.string())),
        server_(pki_.server_cert, pki_.server_key) {
    fs::create_directories(bin_.path() / "bin");
    write_program(k_old_program);
  }

  fs::path program() const { return bin_.path() / "bin" / "qen"; }
  void write_program(const std::string& bytes) const {
    bin_.write("bin/qen", bytes);
    ::chmod(program().c_str(), 0755);
  }
  std::string read_program() const { return bin_.read("bin/qen"); }
  // Counts the entries of the program's directory. One means the program alone; a leftover
  // download would make it two.
  std::size_t files_beside_program() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(bin_.path() / "bin"), {}));
  }

  // The running version is set to 1.0.0, so 1.0.1 counts as newer. Creation can itself fail, as
  // for a feed that is not https, hence the result.
  Result<std::unique_ptr<FeedUpdater>> make(const std::string& feed,
                                            std::uint64_t cap = k_max_package_bytes) {
    return FeedUpdater::create(*client_, {feed, key_->public_key_base64(), "1.0.0", program(), cap, {}});
  }
  // Serves `package` and a manifest for it signed over `signed_bytes`.
  void publish(const std::string& version, const std::string& package, const std::string& signed_bytes) {
    // Served and signed bytes are separate arguments, so a test can offer a package that its
    // signature does not match. Publishing again replaces what the same paths served before.
    server_.file("/downloads/qen", package);
    server_.file(
        "/api/desktop/update.json",
        manifest(version, server_.url("/downloads/qen"), test::base64(key_->sign_bytes(signed_bytes))),
        "application/json");
  }

  static inline test::MinisignKey* key_ = nullptr;
  test::TempDir pki_dir_;
  TestPki pki_;
  std::unique_ptr<platform::HttpClient> client_;
  HttpsFixture server_;
  test::TempDir bin_;
};

TEST_F(UpdaterIntegration, ANewerSignedReleaseIsInstalledAndTheRestartRunsIt) {
  // Lies one level above the program's directory, so it does not disturb the count of files there.
  const fs::path marker = bin_.path() / "marker";
  const std::string package = new_program(marker);
  publish("1.0.1", package, package);
  auto updater = make(server_.url("/api/desktop/update.json"));
  ASSERT_TRUE(updater) << updater.error_text();
  auto found = (*updater)->check();
  ASSERT_TRUE(found) << found.error_text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->release.version, "1.0.1");
  EXPECT_EQ((*found)->release.notes, "Better.");

  const auto installed = (*updater)->download_and_install(**found);
  ASSERT_TRUE(installed) << installed.error_text();
  EXPECT_EQ(read_program(), package);
  struct stat st {};
  ASSERT_EQ(::stat(program().c_str(), &st), 0);
  // The mask also takes in the set-user, set-group and sticky bits, so the installed file must
  // have exactly mode 0755. Without the execute bits the restart below could not run it.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(files_beside_program(), 1u);

  // The restart replaces the process that asks for it, so a child of the test asks.
  const pid_t child = ::fork();
  // If restart returns, it has failed, and the child leaves at once with 99. Using _exit keeps it
  // from running the exit handlers and flushing the output buffers it shares with the test
  // process.
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)(*updater)->restart();
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the restart did not run the new program";
  // Nothing follows the space because the new program was started without arguments.
  EXPECT_EQ(test::read_file(marker), "restarted ");
}

TEST_F(UpdaterIntegration, NoUpdateForTheSameVersionAPlainHttpFeedOrAMissingTarget) {
  // Package and signature are in order, so the equal version alone is the reason to offer nothing.
  publish("1.0.0", new_program(bin_.path() / "m"), new_program(bin_.path() / "m"));
  auto updater = make(server_.url("/api/desktop/update.json"));
  ASSERT_TRUE(updater);
  auto same = (*updater)->check();
  ASSERT_TRUE(same) << same.error_text();
  EXPECT_FALSE(same->has_value());

  // A far newer version, but with no package for this platform. That counts as no update, not as
  // an error.
  server_.file(
      "/other.json",
      R"({"version":"9.0.0","platforms":{"windows-x86_64":{"url":"https://x/","signature":"c2ln"}}})");
  auto other = make(server_.url("/other.json"));
  ASSERT_TRUE(other);
  auto none = (*other)->check();
  ASSERT_TRUE(none) << none.error_text();
  EXPECT_FALSE(none->has_value());

  HttpsFixture plain;
  plain.file("/api/desktop/update.json", manifest("1.0.1", plain.url("/p"), "c2ln"));
  EXPECT_EQ(qen::test::error_text(make(plain.url("/api/desktop/update.json"))), "only https");
  EXPECT_EQ(plain.requests("/api/desktop/update.json"), 0u);

  // A feed that redirects to plain http is refused by the client.
  server_.redirect("/moved.json", plain.url("/api/desktop/update.json"));
  // Creation succeeds because the feed's own address is https; the redirect only comes to light
  // when check fetches it.
  auto moved = make(server_.url("/moved.json"));
  ASSERT_TRUE(moved);
  EXPECT_FALSE((*moved)->check());
  EXPECT_EQ(plain.requests("/api/desktop/update.json"), 0u);
  EXPECT_EQ(read_program(), k_old_program);
}

TEST_F(UpdaterIntegration, AFaultyDownloadLeavesTheProgramAsItWas) {
  const std::string package = new_program(bin_.path() / "m");
  std::string flipped = package;
  // Changes a single bit and keeps the length, so a comparison of sizes would not notice; the
  // signature has to.
  flipped[1000] ^= 0x01;
  HttpsFixture plain;
  plain.file("/downloads/qen", package);

  struct Case {
    const char* what;
    std::function<void()> serve;
  };
  // Every case publishes a manifest that check accepts, so the fault can only show in
  // download_and_install.
  const Case cases[] = {
      {"a flipped byte", [&] { publish("1.0.1", flipped, package); }},
      {"a truncated download", [&] { publish("1.0.1", package.substr(0, package.size() / 2), package); }},
      {"status 404",
       [&] {
         publish("1.0.1", package, package);
         // The body is the genuine package, whose signature would match, so the status alone must
         // lead to the refusal.
         server_.status("/downloads/qen", 404, package);
       }},
      {"a redirect to plain http",
       [&] {
         publish("1.0.1", package, package);
         // The plain server also offers the genuine package, so a matching signature must not
         // excuse the way it came. The count at the end shows it was never asked.
         server_.redirect("/downloads/qen", plain.url("/downloads/qen"));
       }},
      {"a signature by another key",
       [&] {
         test::MinisignKey other;
         server_.file("/downloads/qen", package);
         server_.file("/api/desktop/update.json", manifest("1.0.1", server_.url("/downloads/qen"),
                                                           test::base64(other.sign_bytes(package))));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    auto updater = make(server_.url("/api/desktop/update.json"));
    ASSERT_TRUE(updater);
    auto found = (*updater)->check();
    ASSERT_TRUE(found) << found.error_text();
    ASSERT_TRUE(found->has_value());
    EXPECT_FALSE((*updater)->download_and_install(**found));
    EXPECT_EQ(read_program(), k_old_program);
    EXPECT_EQ(files_beside_program(), 1u) << "a download was left beside the program";
  }
  EXPECT_EQ(plain.requests("/downloads/qen"), 0u);
}

TEST_F(UpdaterIntegration, ThePackageIsCappedWhileItStreams) {
  publish("1.0.1", new_program(bin_.path() / "m"), new_program(bin_.path() / "m"));
  // The cap is 65,536 bytes against a correctly signed package of more than 200,000, so size is
  // the only reason to fail.
  auto capped = make(server_.url("/api/desktop/update.json"), 64 * 1024);
  ASSERT_TRUE(capped);
  auto found = (*capped)->check();
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(qen::test::error_text((*capped)->download_and_install(**found)), platform::k_http_too_large);

  // A body of no announced length ends at the cap too.
  server_.stream_forever("/downloads/endless", std::string(64 * 1024, 'z'));
  // The signature copied along does not belong to the endless body, but the cap ends the transfer
  // first, so the error is the size. With pieces of 64 KiB, sixteen fill the 1 MiB cap exactly and
  // the next one exceeds it.
  Update endless_update = **found;
  endless_update.package.url = server_.url("/downloads/endless");
  auto endless = make(server_.url("/api/desktop/update.json"), 1024 * 1024);
  ASSERT_TRUE(endless);
  EXPECT_EQ(qen::test::error_text((*endless)->download_and_install(endless_update)),
            platform::k_http_too_large);
  EXPECT_EQ(read_program(), k_old_program);
  EXPECT_EQ(files_beside_program(), 1u);
}

}  // namespace
}  // namespace qen::updates
