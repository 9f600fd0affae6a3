// The built-in pages with a real engine: their files, types and policy as a page sees them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "gtk_fixture.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Extra built-in files for the test, laid beside the real ones under the same resource path.
void register_test_pages(const std::string& foreign_image) {
  // Writes the pages to a scratch directory, compiles them into a resource bundle and registers it
  // in this process. The return type has to stay void for the ASSERT macros.
  fs::path dir = scratch_dir() / "resources";
  fs::create_directories(dir);
  // One page holds both sides of the policy: an inline script and a foreign image that must be
  // blocked, and a script file and an image of its own that must work. setup.css is not written
  // here; it comes from the real built-in files.
  std::ofstream(dir / "csp-test.html") << R"(<!doctype html><html><head>
    <link rel="stylesheet" href="setup.css"><script src="csp-test.js"></script></head><body>
    <script>window.inlineRan = true;</script>
    <img id="foreign" src=")" << foreign_image
                                       << R"("><img id="own" src="csp-test.svg"></body></html>)";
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
  std::ofstream(dir / "test.gresource.xml")
      << R"(<?xml version="1.0" encoding="UTF-8"?><gresources><gresource prefix="/app/tavu/qen/setup">)"
      << "<file>csp-test.html</file><file>csp-test.js</file><file>csp-test.svg</file></gresource></"
         "gresources>";
  std::string command = "glib-compile-resources --sourcedir=" + dir.string() +
                        " --target=" + (dir / "test.gresource").string() + " " +
                        (dir / "test.gresource.xml").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  GError* error = nullptr;
  GResource* resource = g_resource_load((dir / "test.gresource").c_str(), &error);
  ASSERT_TRUE(resource) << error->message;
  // Registration holds for the whole process and is not undone here, so tests that run later in it
  // see these pages too.
  g_resources_register(resource);
}

TEST(GtkBuiltinPages, ServeTheirFilesUnderThePolicy) {
  PageServer server;
  server.counted("/pixel.gif");
  // Has to come before the scenario, whose first load already asks for the page.
  register_test_pages(server.origin() + "/pixel.gif");
  Calls calls;
  std::vector<PermissionSet> sets = {grant("qen-desktop", {}, {"allow-report", "allow-echo"}, true)};
  run_scenario("qen://localhost/csp-test.html", sets, calls,
               [&](Toolkit&) { wait_until([&] { return !calls.origins.empty(); }); });
  ASSERT_TRUE(calls.report("csp"));
  const Json& out = *calls.report("csp");
  SCOPED_TRACE(out.dump());
  EXPECT_EQ(out["inline"], false);
  // A failed image alone could also mean a bad answer from the server. Zero hits on the counted
  // address show that the request was never sent, and the page's own image loading shows that
  // images work at all.
  EXPECT_EQ(out["foreign"], false);
  EXPECT_EQ(server.hits(), 0);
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

// The error page gets the failure recorded for its view only with the secret of its own address:
// without it, with another, or from another view with the right one, the answer is null.
TEST(GtkBuiltinPages, TheFailureGoesOnlyToTheErrorPageWithItsSecret) {
  // Takes the address of a server that is destroyed at the end of the block, so the load finds
  // nobody there and ends on the error page.
  std::string refused;
  {
    PageServer gone;
    refused = gone.origin() + "/";
  }
  Calls calls;
  std::map<std::string, std::string> answers;
  // Asks from inside the given view, with no-store so that an earlier answer is not served again.
  // The query is pasted into a quoted script string and must not contain a single quote. A script
  // that fails gives a text starting with "error: ", which matches no expected answer.
  const auto fetched = [](WebKitWebView* view, const std::string& query) {
    auto ran = run_in_page(view, "const r = await fetch('qen://localhost/failure.json" + query +
                                     "', {cache: 'no-store'}); return await r.text();");
    return ran ? *ran : "error: " + ran.error_text();
  };
  // The last argument switches the built-in error page on for the view before it is made. An
  // ASSERT inside the scenario leaves only that lambda; the checks after the run still take place.
  run_scenario(
      refused, {}, calls,
      [&](Toolkit& toolkit) {
        WebKitWebView* main = main_web_view();
        ASSERT_TRUE(main);
        std::string shown;
        // The address may still be null at first, and it changes before the page is done, so both
        // the address and the end of loading are waited for.
        wait_until([&] {
          const char* uri = webkit_web_view_get_uri(main);
          shown = uri ? uri : "";
          return shown.starts_with("qen://localhost/error.html#") && !webkit_web_view_is_loading(main);
        });
        const std::string secret = shown.substr(shown.find('#') + 1);
        ASSERT_FALSE(secret.empty());
        answers["own"] = fetched(main, "?" + secret);
        answers["none"] = fetched(main, "");
        // As long as the real secret, so only the characters can tell them apart. The next query
        // starts with the whole right secret and has one character too many, which a comparison of
        // the beginning alone would accept.
        answers["other"] = fetched(main, "?" + std::string(secret.size(), '0'));
        answers["longer"] = fetched(main, "?" + secret + "0");
        ViewOptions over;
        over.label = "over";
        // The second view opens the very address of the first, right secret included, so a null
        // answer here can only come from the record being tied to its view.
        over.url = "qen://localhost/error.html#" + secret;
        over.bounds = Bounds{0, 0, 100, 100};
        ASSERT_TRUE(create_view_now(toolkit, "main", over));
        WebKitWebView* laid = all_web_views().back();
        // Makes sure that the last view in the list is the new one and not the main view, which
        // would get the real answer.
        ASSERT_TRUE(laid != main && wait_loaded(laid, over.url));
        answers["another view"] = fetched(laid, "?" + secret);
        // Once the view has left the error page, its secret gets nothing either.
        ASSERT_TRUE(toolkit.close_view("over"));
        ASSERT_TRUE(toolkit.navigate("main", "qen://localhost/index.html"));
        ASSERT_TRUE(wait_loaded(main, "qen://localhost/index.html"));
        answers["left"] = fetched(main, "?" + secret);
      },
      [](Application&, ViewOptions& view) { view.builtin_error_page = true; });
  EXPECT_NE(answers["own"].find("\"address\":\"" + refused + "\""), std::string::npos) << answers["own"];
  // A question that was never asked reads as an empty string from the map, not as "null", so a
  // scenario cut short fails here as well.
  for (const char* asked : {"none", "other", "longer", "another view", "left"}) {
    EXPECT_EQ(answers[asked], "null") << asked;
  }
}

}  // namespace
}  // namespace qen::platform
