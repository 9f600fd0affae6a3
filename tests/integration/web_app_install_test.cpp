// Installing web apps with the real HTTP client from a real HTTPS server on loopback, into real
// folders.

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <mutex>

#include "platform_gtk/curl_http_client.hpp"
#include "support/fake_toolkit.hpp"
#include "support/https_fixture.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"
#include "web_apps/app_install.hpp"
#include "web_apps/app_store.hpp"

namespace qen::web_apps {
namespace {

namespace fs = std::filesystem;
using test::HttpsFixture;
using test::TestPki;

// Every test gets its own folder, certificates, server and fake toolkit. Members are built in the
// order they are declared, and that order matters: the certificates are written into dir_, the
// client is given their CA file, and the server uses the certificate and key. Moving a member up
// past one it depends on would have it read an unbuilt object.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest()
      : pki_(TestPki::create(dir_.path())),
        client_(platform::gtk::create_http_client(pki_.ca_file.string())),
        server_(pki_.server_cert, pki_.server_key) {}

  // The default id has to stay the same as the last folder name in app(), since the checks on
  // installed files look only there.
  platform::CommandResult install(const std::string& url, const std::string& id = "demo") {
    return install_web_app(*client_, fake_, id, url);
  }
  std::string base() const { return server_.url("/apps/demo/"); }
  fs::path app() const { return fake_.roaming_dir() / "webapps" / "demo"; }
  // An installed generation that every failure must leave as it is.
  void install_version_one() {
    // The listed file and the manifest lie in the same server folder, because file names are
    // resolved against the address passed to install().
    server_.file("/one/qen-app.json", R"({"version":"1","files":["index.html"]})");
    server_.file("/one/index.html", "version one");
    ASSERT_TRUE(install(server_.url("/one/")));
  }
  // Both files are compared, so a failure that replaced only the manifest or only the content
  // would still show.
  void expect_version_one_untouched() {
    EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "version one");
    EXPECT_EQ(test::read_file(app() / "current" / "qen-app.json"),
              R"({"version":"1","files":["index.html"]})");
  }

  test::TempDir dir_;
  TestPki pki_;
  std::unique_ptr<platform::HttpClient> client_;
  HttpsFixture server_;
  test::FakeToolkit fake_;
};

TEST_F(InstallTest, FirstInstallCreatesTheFoldersAndKeepsTheManifestsExactBytes) {
  // The odd spacing, the line breaks and the final newline are deliberate: a manifest that was
  // parsed and written out again would differ from these bytes. It also lists itself, which makes
  // it an ordinary file of the app too.
  const std::string manifest =
      "{ \"name\": \"Demo\",\n  \"version\": \"2\", \"start\": \"index.html\",\n"
      "  \"files\": [\"index.html\", \"img/logo.png\", \"a b.png\", \"qen-app.json\"] }\n";
  server_.file("/apps/demo/qen-app.json", manifest);
  server_.file("/apps/demo/index.html", "<h1>demo</h1>");
  server_.file("/apps/demo/img/logo.png", "png bytes");
  server_.file("/apps/demo/qen-app.json.listed", "never asked");
  std::string space_target;
  std::mutex mutex;
  // The handler runs on a server thread, hence the mutex around space_target. It is registered
  // under the decoded path, while request.target keeps the path as it was sent, so the escaping
  // can be checked.
  server_.handle("/apps/demo/a b.png", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    space_target = request.target;
    response.set_content("spaced", "image/png");
  });
  // The toolkit's folder does not exist yet, so the installation has to create the whole chain
  // down to webapps/demo/current.
  ASSERT_FALSE(fs::exists(fake_.roaming_dir()));

  auto reply = install(base());
  ASSERT_TRUE(reply) << reply.error_text();
  // The reply is compact JSON without the manifest's "name", whereas the file on disk, checked
  // below, keeps the fetched text.
  EXPECT_EQ(
      json::write_compact(*reply),
      R"({"version":"2","start":"index.html","files":["index.html","img/logo.png","a b.png","qen-app.json"]})");
  EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "<h1>demo</h1>");
  EXPECT_EQ(test::read_file(app() / "current" / "img" / "logo.png"), "png bytes");
  EXPECT_EQ(test::read_file(app() / "current" / "a b.png"), "spaced");
  EXPECT_EQ(test::read_file(app() / "current" / "qen-app.json"), manifest) << "not the manifest as fetched";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(space_target, "/apps/demo/a%20b.png");
  }
  // A finished installation leaves only "current": neither the folder for the incoming generation
  // nor the one for the replaced generation remains.
  EXPECT_FALSE(fs::exists(app() / "next"));
  EXPECT_FALSE(fs::exists(app() / "old"));
  EXPECT_EQ(server_.requests("/apps/demo/qen-app.json"), 2u) << "as manifest and as listed file";
  // The manifest and its four listed files make five requests, and all of them have to share one
  // TLS connection.
  EXPECT_EQ(server_.handshakes(), 1u) << "one session per installation";
}

TEST_F(InstallTest, TheSameVersionAgainRequestsNoFileAndAnUpdateReplacesTheGeneration) {
  install_version_one();
  // The profile lies beside "current", not in it, so replacing a generation must not reach it.
  test::write_file(app() / "data" / "cookies", "profile");
  // The version equals the installed one but the file list differs. The reply checked below names
  // index.html, so it describes what is installed and not what was just fetched.
  server_.file("/two/qen-app.json", R"({"version":"1","files":["changed.html"]})");
  server_.file("/two/changed.html", "never asked");
  auto same = install(server_.url("/two/"));
  ASSERT_TRUE(same) << same.error_text();
  EXPECT_EQ(json::write_compact(*same), R"({"version":"1","files":["index.html"]})");
  EXPECT_EQ(server_.requests("/two/changed.html"), 0u);
  expect_version_one_untouched();

  server_.file("/three/qen-app.json", R"({"version":"3","files":["new.html"]})");
  server_.file("/three/new.html", "version three");
  // A leftover "old" folder stands in the way of the update, which must still succeed and clear
  // it.
  test::write_file(app() / "old" / "stale", "left from before");
  ASSERT_TRUE(install(server_.url("/three/")));
  EXPECT_EQ(test::read_file(app() / "current" / "new.html"), "version three");
  // The new generation replaces the old one and is not merged into it, so a file that is no longer
  // listed disappears.
  EXPECT_FALSE(fs::exists(app() / "current" / "index.html"));
  EXPECT_FALSE(fs::exists(app() / "old"));
  EXPECT_EQ(test::read_file(app() / "data" / "cookies"), "profile") << "the profile was touched";
}

TEST_F(InstallTest, NoValidAppAtTheAddressRepliesNullAndChangesNothing) {
  install_version_one();
  // Each row has one reason to be refused. The 404 and 500 rows carry valid manifests, so only the
  // status can reject them. The last row is valid JSON whose padding alone is as long as the
  // limit, so the text around it takes the whole over the limit.
  const struct {
    const char* path;
    int status;
    std::string body;
  } manifests[] = {
      {"/404/", 404, R"({"version":"2","files":["a"]})"},
      {"/500/", 500, R"({"version":"2","files":["a"]})"},
      {"/notjson/", 200, "<html>"},
      {"/nofiles/", 200, R"({"version":"2"})"},
      {"/emptyfiles/", 200, R"({"version":"2","files":[]})"},
      {"/climbs/", 200, R"({"version":"2","files":["../x"]})"},
      {"/huge/", 200,
       R"({"version":"2","files":["a"],"pad":")" + std::string(k_max_manifest_bytes, 'x') + "\"}"},
  };
  for (const auto& m : manifests) {
    server_.status(std::string(m.path) + "qen-app.json", m.status, m.body);
    auto reply = install(server_.url(m.path));
    // A null reply is still a success, so the result must first hold a value and then be null. An
    // error here would mean something else went wrong, such as the connection.
    ASSERT_TRUE(reply) << m.path << ": " << reply.error_text();
    EXPECT_EQ(*reply, Json(nullptr)) << m.path;
    expect_version_one_untouched();
    EXPECT_FALSE(fs::exists(app() / "next")) << m.path;
  }
  // This body never ends, so the call can give its reply only if the download is abandoned part
  // way.
  server_.stream_forever("/endless/qen-app.json", std::string(64 * 1024, 'x'));
  EXPECT_EQ(install(server_.url("/endless/")).value(), Json(nullptr));
}

// Names that pass the file-name rule but resolve above the base address's folder, since the URL
// parser reads "%2e" as "." in a path: the manifest is refused whole, and nothing above the folder,
// nor any other listed file, is asked for.
TEST_F(InstallTest, ANameThatResolvesOutsideTheBaseFolderIsRefusedBeforeAnyRequest) {
  install_version_one();
  // These paths are really served, so a wrong request would succeed and be counted. Two of them,
  // /c/app/ok.txt and /d/x, lie inside their base folder: they show that one bad name stops the
  // valid ones as well.
  for (const char* outside : {"/c/outside.txt", "/c/", "/outside.txt", "/c/app/ok.txt", "/d/x"}) {
    server_.file(outside, "outside");
  }
  // With base /c/app/, "%2e%2e/outside.txt" becomes /c/outside.txt, and
  // "a/%2E%2e/%2e%2E/outside.txt" gets there too, since its first step up only cancels "a". A lone
  // "%2e%2e" gives /c/, and two of them reach /outside.txt.
  const struct {
    const char* base;
    const char* files;
  } cases[] = {
      {"/c/app/", R"(["%2e%2e/outside.txt"])"},
      {"/c/app/", R"(["ok.txt", "a/%2E%2e/%2e%2E/outside.txt"])"},
      {"/c/app/", R"(["ok.txt", ".%2e/outside.txt"])"},
      {"/c/app/", R"(["%2e%2e"])"},
      {"/c/app/", R"(["%2e%2e/%2e%2e/outside.txt"])"},
      // Without the final '/', the base names its parent folder, and that is the limit.
      {"/d/app", R"(["x", "%2e%2e/outside.txt"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.files);
    // Cuts the base after its last '/': "/c/app/" stays whole, while "/d/app" becomes "/d/", so
    // that manifest is served at /d/qen-app.json.
    const std::string folder = std::string(c.base).substr(0, std::string(c.base).rfind('/') + 1);
    server_.file(folder + "qen-app.json", std::string(R"({"version":"2","files":)") + c.files + "}");
    auto reply = install(server_.url(c.base));
    ASSERT_TRUE(reply) << reply.error_text();
    EXPECT_EQ(*reply, Json(nullptr));
    expect_version_one_untouched();
    EXPECT_FALSE(fs::exists(app() / "next"));
  }
  // The server's counts add up over the whole loop, so one check at the end covers every case.
  for (const char* outside : {"/c/outside.txt", "/c/", "/outside.txt", "/c/app/ok.txt", "/d/x"}) {
    EXPECT_EQ(server_.requests(outside), 0u) << outside;
  }

  // A dot segment that stays inside the folder is an ordinary file of it.
  server_.file("/e/app/qen-app.json", R"({"version":"3","files":["sub/%2e%2e/inside.txt"]})");
  server_.file("/e/app/inside.txt", "inside");
  auto inside = install(server_.url("/e/app/"));
  ASSERT_TRUE(inside) << inside.error_text();
  // The check above also passes for a null reply, so this one proves that the app was accepted.
  EXPECT_NE(*inside, Json(nullptr));
  EXPECT_EQ(server_.requests("/e/app/inside.txt"), 1u);
}

TEST_F(InstallTest, AFailingFileRepliesItsStatusAndUrlAndLeavesCurrentAlone) {
  install_version_one();
  // The failing file stands in the middle: files are fetched in the listed order, and the first
  // failure ends the installation before after.js is asked for.
  server_.file("/broken/qen-app.json", R"({"version":"2","files":["ok.js","app.js","after.js"]})");
  server_.file("/broken/ok.js", "fine");
  server_.status("/broken/app.js", 404, "gone");
  server_.file("/broken/after.js", "never asked");
  auto reply = install(server_.url("/broken/"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(qen::test::error_text(reply), "status 404 for " + server_.url("/broken/app.js"));
  EXPECT_EQ(server_.requests("/broken/after.js"), 0u);
  expect_version_one_untouched();

  // A status outside 400 to 599 is a file like any other.
  server_.file("/odd/qen-app.json", R"({"version":"2","files":["a.js"]})");
  server_.status("/odd/a.js", 203, "non-authoritative");
  ASSERT_TRUE(install(server_.url("/odd/")));
  EXPECT_EQ(test::read_file(app() / "current" / "a.js"), "non-authoritative");
}

TEST_F(InstallTest, TheSizeLimitPassesExactlyAndStopsAHugeAnswerEarly) {
  install_version_one();
  // The second file takes the limit minus this half, so the two sizes add up to exactly the limit
  // even if it were odd.
  const std::size_t half = k_max_app_bytes / 2;
  server_.file("/exact/qen-app.json", R"({"version":"2","files":["a.bin","b.bin"]})");
  server_.file("/exact/a.bin", std::string(half, 'a'));
  server_.file("/exact/b.bin", std::string(k_max_app_bytes - half, 'b'));
  ASSERT_TRUE(install(server_.url("/exact/")));
  EXPECT_EQ(fs::file_size(app() / "current" / "b.bin"), k_max_app_bytes - half);

  // The two copies of a.bin only reach the limit, which is allowed, and the single byte of b.bin
  // then exceeds it. That is why b.bin is still expected to have been requested once. If a
  // duplicate were counted once, this app would fit.
  server_.file("/over/qen-app.json", R"({"version":"3","files":["a.bin","a.bin","b.bin"]})");
  server_.file("/over/a.bin", std::string(half, 'a'));
  server_.file("/over/b.bin", "x");
  auto over = install(server_.url("/over/"));
  ASSERT_FALSE(over);
  EXPECT_EQ(qen::test::error_text(over), "larger than 50 MB") << "a duplicate counts again";
  EXPECT_FALSE(fs::exists(app() / "next"));
  EXPECT_EQ(server_.requests("/over/b.bin"), 1u);
  EXPECT_EQ(test::read_file(app() / "current" / "qen-app.json"),
            R"({"version":"2","files":["a.bin","b.bin"]})");

  // The small file comes first, so something has already been fetched when the limit is hit, and
  // "next" must still be gone afterwards.
  server_.file("/endless/qen-app.json", R"({"version":"4","files":["small.js","endless.bin"]})");
  server_.file("/endless/small.js", "small");
  server_.stream_forever("/endless/endless.bin", std::string(64 * 1024, 'e'));
  auto endless = install(server_.url("/endless/"));
  ASSERT_FALSE(endless);
  EXPECT_EQ(qen::test::error_text(endless), "larger than 50 MB");
  EXPECT_FALSE(fs::exists(app() / "next"));
  // Waits for the server to see its answer end, which shows that the client dropped the transfer
  // and did not just return.
  EXPECT_TRUE(server_.wait_answers_ended(1)) << "the endless answer was not cut off";
}

TEST_F(InstallTest, RedirectsAreFollowedOnlyToHttps) {
  server_.file("/real/qen-app.json", R"({"version":"1","files":["index.html"]})");
  server_.file("/real/index.html", "redirected");
  // The manifest and the listed file are redirected separately, so both kinds of request must
  // follow a redirect.
  server_.redirect("/moved/qen-app.json", server_.url("/real/qen-app.json"));
  server_.redirect("/moved/index.html", server_.url("/real/index.html"));
  ASSERT_TRUE(install(server_.url("/moved/")));
  EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "redirected");

  // Without a certificate and key the fixture serves plain http. It offers a newer version, so
  // following the redirect would not pass for an unchanged app.
  HttpsFixture plain;
  plain.file("/qen-app.json", R"({"version":"2","files":["index.html"]})");
  server_.redirect("/down/qen-app.json", plain.url("/qen-app.json"));
  auto reply = install(server_.url("/down/"));
  // A refused redirect is an error, unlike a 404 on the manifest, which gives a null reply.
  EXPECT_FALSE(reply) << "followed a redirect to http";
  EXPECT_EQ(plain.requests("/qen-app.json"), 0u);
  EXPECT_EQ(test::read_file(app() / "current" / "index.html"), "redirected");
}

// The first row has a bad id and an http address, and the expected text shows that the id is
// checked first. The other two fail on the address, once for its form and once for its scheme.
TEST_F(InstallTest, RefusesBadIdsAndAddressesBeforeAnyRequest) {
  const struct {
    const char* id;
    std::string url;
    const char* error;
  } cases[] = {
      {"Demo", "http://x", "invalid id"},
      {"demo", "no scheme", "invalid url"},
      {"demo", "http://127.0.0.1/apps/demo/", "only https"},
  };
  for (const auto& c : cases) EXPECT_EQ(qen::test::error_text(install(c.url, c.id)), c.error) << c.url;
  EXPECT_EQ(server_.connections(), 0u);
  // The id and address are now valid, so the error can come only from the toolkit's folder lookup,
  // whose text must arrive unchanged.
  fake_.fail_data_dir = "no home";
  server_.file("/apps/demo/qen-app.json", R"({"version":"1","files":["index.html"]})");
  EXPECT_EQ(qen::test::error_text(install(base())), "no home");
}

}  // namespace
}  // namespace qen::web_apps
