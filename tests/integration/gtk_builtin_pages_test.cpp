// The built-in pages with a real engine: their files, types and policy as a page sees them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtk_fixture.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Extra built-in files for the test, laid beside the real ones under the same resource path.
void register_test_pages(const std::string& foreign_image) {
  fs::path dir = scratch_dir() / "resources";
  fs::create_directories(dir);
  // `setup.css` is not written here: it comes from the real built-in files. The script stands in
  // the head, before the images, so its listeners are in place when they load or fail.
  std::ofstream(dir / "csp-test.html") << R"(<!doctype html><html><head>
    <link rel="stylesheet" href="setup.css"><script src="csp-test.js"></script></head><body>
    <script>window.inlineRan = true;</script>
    <img id="foreign" src=")" << foreign_image
                                       << R"("><img id="own" src="csp-test.svg"></body></html>)";
  // Load and error events of images do not bubble, so the listeners capture them. The window's
  // load event waits for the images, so `loaded` is settled when the report is made. `echo` comes
  // last, after the answer to `report`.
  std::ofstream(dir / "csp-test.js") << R"(
    const loaded = {};
    document.addEventListener('load', (e) => { if (e.target.id) loaded[e.target.id] = true; }, true);
    document.addEventListener('error', (e) => { if (e.target.id) loaded[e.target.id] = false; }, true);
    addEventListener('load', async () => {
      const probe = async (path) => {
        const r = await fetch(path);
        return {status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy')};
      };
      const img = (id) => loaded[id] === true;
      await qen.invoke('report', {kind: 'csp', inline: window.inlineRan === true, foreign: img('foreign'),
        own: img('own'), page: await probe('csp-test.html'), svg: await probe('csp-test.svg'), css: await probe('setup.css'),
        missing: await probe('no-such-page.html'), outside: await probe('../js/qen-bridge.js')});
      await qen.invoke('echo', {});
    });)";
  std::ofstream(dir / "csp-test.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  // The prefix puts each file in the pages' folder: `csp-test.svg` becomes
  // `/app/tavu/qen/setup/csp-test.svg`.
  std::ofstream(dir / "test.gresource.xml")
      << R"(<?xml version="1.0" encoding="UTF-8"?><gresources><gresource prefix="/app/tavu/qen/setup">)"
      << "<file>csp-test.html</file><file>csp-test.js</file><file>csp-test.svg</file></gresource></"
         "gresources>";
  std::string command = "glib-compile-resources --sourcedir=" + dir.string() +
                        " --target=" + (dir / "test.gresource").string() + " " +
                        (dir / "test.gresource.xml").string();
  // A failed ASSERT returns from the function it stands in, which therefore has to return void.
  ASSERT_EQ(std::system(command.c_str()), 0);
  GError* error = nullptr;
  GResource* resource = g_resource_load((dir / "test.gresource").c_str(), &error);
  ASSERT_TRUE(resource) << error->message;
  g_resources_register(resource);
}

TEST(GtkBuiltinPages, ServeTheirFilesUnderThePolicy) {
  PageServer server;
  server.counted("/pixel.gif");
  // The server has to exist first, because its port is part of the image address written into the
  // page.
  register_test_pages(server.origin() + "/pixel.gif");
  Calls calls;
  std::vector<PermissionSet> sets = {grant("qen-desktop", {}, {"allow-report", "allow-echo"}, true)};
  // The wait is for `echo`, which the page sends only after its report was answered, so the report
  // is already stored when the window closes.
  run_scenario("qen://localhost/csp-test.html", sets, calls,
               [&](Toolkit&) { wait_until([&] { return !calls.origins.empty(); }); });
  ASSERT_TRUE(calls.report("csp"));
  const Json& out = *calls.report("csp");
  SCOPED_TRACE(out.dump());
  EXPECT_EQ(out["inline"], false);
  EXPECT_EQ(out["foreign"], false);
  // This count is what proves the block: the served body is only the six bytes `GIF89a`, no
  // complete image, so `foreign` would be false even if the request had gone out.
  EXPECT_EQ(server.hits(), 0);
  // The counterpart to the foreign image: it shows that the policy lets the page's own images
  // through and that the listeners work.
  EXPECT_EQ(out["own"], true);
  EXPECT_EQ(out["page"]["status"], 200);
  EXPECT_EQ(out["page"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(out["page"]["csp"], k_csp);
  EXPECT_EQ(out["css"]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(out["svg"]["type"], "image/svg+xml");
  EXPECT_EQ(out["missing"]["status"], 404);
  EXPECT_EQ(out["outside"]["status"], 404);
  // A POST from a built-in page to the endpoint is same-origin: the engine sends no Origin.
  EXPECT_EQ(calls.origins.front(), "");
}

}  // namespace
}  // namespace qen::platform
