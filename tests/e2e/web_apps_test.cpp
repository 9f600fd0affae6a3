// Web apps in the real program: an app installed by the server's page from an HTTPS server, served
// under dezara:// in a view of its own laid over the main window, placed, moved, hidden, closed and
// forgotten, and refused every command it calls itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "e2e_harness.hpp"
#include "https_fixture.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

constexpr unsigned long k_app_colour = 0xff00ff;

// The server's page performs step n of `steps` once the fixture's /step says n, and reports it.
const char* k_server_script = R"JS(
  const app = 'dezara://demo/index.html';
  const steps = [
    () => call('installed', 'install_web_app', {id: 'demo', url: APPS}),
    () => call('placed', 'web_app_place', {id: 'demo', url: app, bounds: {x: 40, y: 60, width: 400, height: 300}}),
    () => call('moved', 'web_app_place', {id: 'demo', url: app, bounds: [300, 200, 500, 220]}),
    () => call('hidden', 'web_app_place', {id: 'demo', url: app, bounds: null}),
    () => call('shown', 'web_app_place', {id: 'demo', url: app, bounds: [300, 200, 500, 220]}),
    () => call('closed', 'web_app_close', {id: 'demo'}),
    () => call('forgotten', 'forget_web_app', {id: 'demo'}),
  ];
  let done = 0;
  for (;;) {
    const wanted = Number(await (await fetch('/step', {cache: 'no-store'})).text());
    while (done < wanted && done < steps.length) await steps[done++]();
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
)JS";

// The app: its page reports to the fixture how it is shown, under a name for this load of it.
const char* k_app_script = R"JS(
const page = Math.random().toString(36).slice(2);
const report = (label, data) => fetch(FIXTURE + '/report', {method: 'POST', mode: 'no-cors',
    headers: {'content-type': 'text/plain'}, body: JSON.stringify(Object.assign({label, page}, data))});
const size = () => ({href: location.href, w: innerWidth, h: innerHeight});
localStorage.setItem('opened', String(Date.now()));
addEventListener('load', () => report('app-loaded', size()));
// No web app may show notifications, not even when it asks on the user's click.
addEventListener('click', async () => {
  const asked = await Notification.requestPermission();
  await report('app-asked', {value: asked, permission: Notification.permission});
}, {once: true});
addEventListener('resize', () => report('app-size-' + innerWidth + 'x' + innerHeight, size()));
(async () => {
  for (const [command, args] of [['web_apps_kept', {}], ['forget_web_app', {id: 'demo'}],
                                 ['web_app_place', {id: 'demo', url: 'dezara://demo/', bounds: null}]]) {
    let outcome;
    try {
      outcome = {ok: true, value: await window.qen.invoke(command, args)};
    } catch (e) {
      outcome = {ok: false, error: String(e)};
    }
    await report('app-call-' + command, outcome);
  }
  // The app's own script, not the user: nothing is handed to the mail program, and the page stays.
  location.href = 'mailto:someone@example.org?subject=from%20the%20app';
  await report('app-after-mail-link', {href: location.href});
})();
)JS";

// The certificate authority that qen-e2e-apps trusts, made afresh for this run at the place that
// build names.
test::TestPki fresh_pki() {
  fs::create_directories(QEN_E2E_CA_DIR);
  return test::TestPki::create(QEN_E2E_CA_DIR);
}

class WebAppsTest : public ProgramTest {
 protected:
  explicit WebAppsTest(SessionOptions options = {})
      : ProgramTest(options), pki_(fresh_pki()), apps_(pki_.server_cert, pki_.server_key) {}
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
    apps_.file("/apps/demo/index.html",
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>demo app</title>"
               "<style>html,body{margin:0;height:100%;background:#ff00ff}</style></head><body>"
               "<script>const FIXTURE = '" +
                   server_.origin() + "';</script><script src=\"app.js\"></script></body></html>");
    apps_.file("/apps/demo/app.js", k_app_script);
    apps_.file("/apps/demo/qen-app.json", R"({"version":"1","files":["index.html","app.js"]})");
    server_.page("/step", "0");
    server_.page("/",
                 page_with_script("const APPS = '" + apps_.url("/apps/demo/") + "';\n" + k_server_script));
  }
  fs::path app_dir() { return session().app_data_dir() / "webapps" / "demo"; }

  std::optional<Json> step(int n, const std::string& label) {
    server_.page("/step", std::to_string(n));
    auto r = server_.wait_report(label);
    EXPECT_TRUE(r) << "no report of " << label;
    if (r) {
      EXPECT_TRUE(r->value("ok", false)) << r->dump();
    }
    return r;
  }
  // Whether the app's colour shows at a point of the window's content area.
  bool app_shows_at(const Geometry& window, int left, int top) {
    auto pixel = x().screen_pixel(window.x + left, window.y + top);
    return pixel && *pixel == k_app_colour;
  }
  // Waits until this load of the page reports being w x h.
  bool wait_size(const std::string& page, int w, int h) {
    auto loaded = server_.wait_report("app-loaded");
    if (loaded && loaded->value("page", "") == page && loaded->value("w", 0) == w &&
        loaded->value("h", 0) == h)
      return true;
    auto resized = server_.wait_report("app-size-" + std::to_string(w) + "x" + std::to_string(h));
    return resized && resized->value("page", "") == page;
  }

  test::TestPki pki_;
  test::HttpsFixture apps_;
  FixtureServer server_;
};

// Closing the window while an installation waits on a server that sends nothing more: the
// installation's transfer is cancelled and the program ends with status 0 within the harness's
// bound, far inside the transfer's own time-out.
TEST_F(WebAppsTest, ClosingTheWindowDuringAStalledInstallationEndsTheProgram) {
  apps_.stall("/apps/stalled/qen-app.json", "{\"version\":");
  server_.page("/", page_with_script("await call('install', 'install_web_app', {id: 'stalled', url: '" +
                                     apps_.url("/apps/stalled/") + "'});"));
  const Window w = start_and_wait_window("qen-e2e-apps");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(apps_.wait_requests("/apps/stalled/qen-app.json", 1));
  EXPECT_EQ(close_and_wait(w), 0);
  EXPECT_FALSE(fs::exists(session().app_data_dir() / "webapps" / "stalled" / "current"));
}

// What a crash left goes at the next start, while the window is already up; a failed installation
// (a listed file that answers 404) takes its staging folder, with the error page saved in it, along.
TEST_F(WebAppsTest, TheStartClearsWhatACrashLeftAndAFailedInstallationLeavesNothing) {
  const fs::path data = session().app_data_dir();
  const auto put = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  put(app_dir() / "current" / "qen-app.json", R"({"version":"1","files":["index.html"]})");
  put(app_dir() / "current" / "index.html", "whole");
  put(app_dir() / "next" / "index.html", "half of a new one");
  put(app_dir() / "old" / "index.html", "half of an old one");
  put(data / "webapps" / ".forget-gone" / "current" / "index.html", "half forgotten");
  put(data / "documents" / "d" / "v" / ".partial", "half a document");
  // No process has an id beyond the largest the kernel gives out (2^22).
  put(data / ".server.json.tmp-99999999-x", "half a setting");
  apps_.file("/apps/broken/qen-app.json", R"({"version":"1","files":["a.js","missing.js"]})");
  apps_.file("/apps/broken/a.js", "a");
  server_.page("/", page_with_script("await call('broken', 'install_web_app', {id: 'broken', url: '" +
                                     apps_.url("/apps/broken/") + "'});"));
  ASSERT_NE(start_and_wait_window("qen-e2e-apps"), 0u);
  auto broken = server_.wait_report("broken");
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->value("ok", true)) << broken->dump();
  EXPECT_NE(broken->value("error", "").find("404"), std::string::npos) << broken->dump();
  EXPECT_FALSE(fs::exists(data / "webapps" / "broken" / "next")) << "the failed installation left next/";

  const std::vector<fs::path> leftovers = {app_dir() / "next", app_dir() / "old",
                                           data / "webapps" / ".forget-gone", data / "documents" / "d",
                                           data / ".server.json.tmp-99999999-x"};
  EXPECT_TRUE(x().wait_until([&] {
    return std::none_of(leftovers.begin(), leftovers.end(), [](const fs::path& p) { return fs::exists(p); });
  }));
  for (const auto& left : leftovers) EXPECT_FALSE(fs::exists(left)) << left;
  EXPECT_EQ(read_file(app_dir() / "current" / "index.html"), "whole");
  EXPECT_TRUE(program().running());
}

TEST_F(WebAppsTest, AnInstalledAppIsServedInItsOwnViewMovedWithoutReloadingHiddenClosedAndForgotten) {
  Window w = start_and_wait_window("qen-e2e-apps");
  ASSERT_NE(w, 0u);
  const Geometry window = x().geometry(w);

  auto installed = step(1, "installed");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->value("value", Json()).dump(), R"({"files":["index.html","app.js"],"version":"1"})");
  EXPECT_EQ(read_file(app_dir() / "current" / "qen-app.json"),
            R"({"version":"1","files":["index.html","app.js"]})");

  step(2, "placed");
  auto loaded = server_.wait_report("app-loaded");
  ASSERT_TRUE(loaded) << "the app's page did not load";
  EXPECT_EQ(loaded->value("href", ""), "dezara://demo/index.html");
  const std::string page = loaded->value("page", "");
  EXPECT_TRUE(wait_size(page, 400, 300)) << loaded->dump();
  EXPECT_TRUE(x().wait_until([&] { return app_shows_at(window, 240, 210); }))
      << "the app does not show inside its rectangle";
  EXPECT_FALSE(app_shows_at(window, 20, 30)) << "the app shows outside its rectangle";

  for (const char* command : {"web_apps_kept", "forget_web_app", "web_app_place"}) {
    auto r = server_.wait_report(std::string("app-call-") + command);
    ASSERT_TRUE(r) << command;
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), std::string("not allowed: ") + command) << r->dump();
  }
  EXPECT_TRUE(fs::exists(app_dir() / "current" / "index.html")) << "the app's own call deleted it";
  auto after_mail = server_.wait_report("app-after-mail-link");
  ASSERT_TRUE(after_mail);
  EXPECT_EQ(after_mail->value("href", ""), "dezara://demo/index.html");
  EXPECT_EQ(session().opened(), std::vector<std::string>{}) << "a script started the mail program";
  click(w, 240, 210);
  auto asked = server_.wait_report("app-asked");
  ASSERT_TRUE(asked) << "the app's question got no answer";
  EXPECT_EQ(asked->value("value", ""), "denied") << asked->dump();
  EXPECT_NE(asked->value("permission", ""), "granted") << asked->dump();

  step(3, "moved");
  EXPECT_TRUE(wait_size(page, 500, 220)) << "the same page was not resized";
  EXPECT_TRUE(x().wait_until([&] {
    return app_shows_at(window, 550, 310) && !app_shows_at(window, 240, 210);
  })) << "the view did not move";

  step(4, "hidden");
  EXPECT_TRUE(x().wait_until([&] { return !app_shows_at(window, 550, 310); })) << "the view still shows";
  step(5, "shown");
  EXPECT_TRUE(x().wait_until([&] { return app_shows_at(window, 550, 310); })) << "the view did not come back";

  step(6, "closed");
  EXPECT_TRUE(x().wait_until([&] { return !app_shows_at(window, 550, 310); })) << "the view still shows";
  EXPECT_TRUE(x().wait_until([&] { return fs::exists(app_dir() / "data"); })) << "no profile folder";
  step(7, "forgotten");
  EXPECT_FALSE(fs::exists(app_dir())) << "the app's folder is still there";

  std::size_t loads = 0;
  for (const auto& r : server_.reports()) loads += r.value("label", "") == "app-loaded";
  EXPECT_EQ(loads, 1u) << "the app's page was loaded again";
  EXPECT_TRUE(program().running());
}

// Every command there is, and the page-side event functions' own.
const char* k_every_command = R"JS([
  'server_info', 'set_server', 'reset_server', 'choose_server', 'sign_in_in_browser', 'open_url',
  'open_document', 'kept_documents', 'open_kept_document', 'web_apps_kept', 'web_app_files',
  'install_web_app', 'web_app_place', 'web_app_close', 'forget_web_app', 'listen', 'unlisten'])JS";

// An app whose script sends its own view to the server's page, a built-in page and another app's,
// and then calls every command; the user may click its two links, to the server and to the mail
// program.
const char* k_roaming_app_script = R"JS(
const page = Math.random().toString(36).slice(2);
const report = (label, data) => fetch(FIXTURE + '/report', {method: 'POST', mode: 'no-cors',
    headers: {'content-type': 'text/plain'}, body: JSON.stringify(Object.assign({label, page}, data))});
addEventListener('load', async () => {
  await report('roam-loaded', {href: location.href});
  // Spaced out only so that each is decided on its own; nothing below depends on the time.
  for (const target of [FIXTURE + '/from-app', 'qen://localhost/index.html', 'dezara://demo/index.html']) {
    location.href = target;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  for (const command of COMMANDS) {
    let outcome;
    try {
      outcome = {ok: true, value: await window.qen.invoke(command, {})};
    } catch (e) {
      outcome = {ok: false, error: String(e)};
    }
    await report('roam-call-' + command, outcome);
  }
  await report('roam-done', {href: location.href});
});
)JS";

// A page in an app's view is the app's, and the app may call nothing: its view keeps to the app's
// own site, so the app cannot send it to the server's page, a built-in page or another app to take
// their rights; the user's click on a link elsewhere goes to the browser and the view stays.
TEST_F(WebAppsTest, AnAppsViewStaysOnTheAppAndItsPageIsRefusedEveryCommand) {
  apps_.file(
      "/apps/roam/index.html",
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0}"
      "a{position:absolute;top:0;width:200px;height:200px;display:block;background:#ddd}</style>"
      "</head><body><a href=\"" +
          server_.origin() +
          "/clicked\" style=\"left:0\">server</a>"
          "<a href=\"mailto:user@example.org\" style=\"left:300px\">mail</a><script>const FIXTURE = '" +
          server_.origin() + "'; const COMMANDS = " + k_every_command +
          ";</script><script src=\"app.js\"></script></body></html>");
  apps_.file("/apps/roam/app.js", k_roaming_app_script);
  apps_.file("/apps/roam/qen-app.json", R"({"version":"1","files":["index.html","app.js"]})");
  server_.page("/from-app", page_with_script("await report('from-app-loaded', {});"));
  server_.page("/clicked", page_with_script("await report('clicked-loaded', {});"));
  server_.page("/", page_with_script("const APPS = '" + apps_.url("/apps/") + "';\n" + R"JS(
    await call('installed-demo', 'install_web_app', {id: 'demo', url: APPS + 'demo/'});
    await call('installed', 'install_web_app', {id: 'roam', url: APPS + 'roam/'});
    await call('placed', 'web_app_place', {id: 'roam', url: 'dezara://roam/index.html', bounds: [0, 0, 600, 300]});
  )JS"));
  Window w = start_and_wait_window("qen-e2e-apps");
  ASSERT_NE(w, 0u);
  for (const char* label : {"installed-demo", "installed", "placed"}) {
    auto r = server_.wait_report(label);
    ASSERT_TRUE(r && r->value("ok", false)) << label << ": " << (r ? r->dump() : "no report");
  }
  auto done = server_.wait_report("roam-done");
  ASSERT_TRUE(done) << "the app's page did not get to its end";
  EXPECT_EQ(done->value("href", ""), "dezara://roam/index.html");
  for (const std::string command :
       {"server_info", "set_server", "reset_server", "choose_server", "sign_in_in_browser", "open_url",
        "open_document", "kept_documents", "open_kept_document", "web_apps_kept", "web_app_files",
        "install_web_app", "web_app_place", "web_app_close", "forget_web_app", "listen", "unlisten"}) {
    auto r = server_.wait_report("roam-call-" + command);
    ASSERT_TRUE(r) << command;
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), "not allowed: " + command) << r->dump();
    EXPECT_EQ(r->value("page", ""), done->value("page", "")) << "another load of the page called";
  }

  click(w, 100, 100);
  ASSERT_TRUE(x().wait_until([&] { return !session().opened().empty(); })) << "the click opened nothing";
  EXPECT_EQ(session().opened(), std::vector<std::string>{server_.origin() + "/clicked"});
  click(w, 400, 100);
  ASSERT_TRUE(x().wait_until([&] { return session().opened().size() == 2; }))
      << "the mail link opened nothing";
  EXPECT_EQ(session().opened().back(), "mailto:user@example.org");

  std::size_t loads = 0;
  for (const auto& r : server_.reports()) {
    const std::string label = r.value("label", "");
    loads += label == "roam-loaded";
    EXPECT_NE(label, "from-app-loaded") << "the app's view showed the server's page";
    EXPECT_NE(label, "clicked-loaded") << "the app's view showed the clicked page";
  }
  EXPECT_EQ(loads, 1u) << "the app's page was loaded again";
  EXPECT_EQ(server_.loads("/clicked"), 0u);
  EXPECT_TRUE(fs::exists(session().app_data_dir() / "webapps" / "roam" / "current" / "index.html"));
  EXPECT_TRUE(program().running());
}

// An app counts as installed only once its current/ holds a manifest: placing one that is not is
// refused and leaves no folder (the engine would write the view's profile there), and a folder
// that holds something else is not listed.
TEST_F(WebAppsTest, AnAppThatIsNotInstalledIsNeitherPlacedNorListed) {
  fs::create_directories(session().app_data_dir() / "webapps" / "leftover" / "data");
  server_.page("/", page_with_script("const APPS = '" + apps_.url("/apps/demo/") + "';\n" + R"JS(
    await call('kept-before', 'web_apps_kept', {});
    await call('ghost', 'web_app_place', {id: 'ghost', url: 'dezara://ghost/index.html', bounds: [0, 0, 300, 200]});
    await call('ghost-web', 'web_app_place', {id: 'ghost', url: 'https://example.org/', bounds: [0, 0, 300, 200]});
    await call('leftover', 'web_app_place', {id: 'leftover', url: 'dezara://leftover/', bounds: [0, 0, 300, 200]});
    await call('kept-after', 'web_apps_kept', {});
    await call('installed', 'install_web_app', {id: 'demo', url: APPS});
    await call('kept-installed', 'web_apps_kept', {});
  )JS"));
  ASSERT_NE(start_and_wait_window("qen-e2e-apps"), 0u);
  for (const char* label : {"kept-before", "kept-after"}) {
    auto r = server_.wait_report(label);
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->value("value", Json()).dump(), "[]") << r->dump();
  }
  for (const char* label : {"ghost", "ghost-web", "leftover"}) {
    auto r = server_.wait_report(label);
    ASSERT_TRUE(r) << label;
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), "not installed") << r->dump();
  }
  auto kept = server_.wait_report("kept-installed");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value("value", Json()).dump(), R"(["demo"])") << kept->dump();
  EXPECT_FALSE(fs::exists(session().app_data_dir() / "webapps" / "ghost"))
      << "a folder for an app never installed";
  EXPECT_EQ(std::distance(fs::directory_iterator(session().app_data_dir() / "webapps" / "leftover"), {}), 1)
      << "the left-over folder changed";
  EXPECT_TRUE(program().running());
}

// The page gives the app's place in its own CSS pixels, as it measures its elements: the view lands
// on the element it was meant for at every page zoom and text scale, and stays on it when the zoom
// changes, without the page placing it again. The element's place on the screen is read through
// accessibility, the view's from the screen's pixels.
struct Scale {
  const char* name;
  Environment env;
  double text_scale = 1.0;  // GNOME's large-text setting
};

void PrintTo(const Scale& scale, std::ostream* out) { *out << scale.name; }

class WebAppPlaceTest : public WebAppsTest, public ::testing::WithParamInterface<Scale> {
 protected:
  WebAppPlaceTest() : WebAppsTest({.text_scale = GetParam().text_scale, .accessibility = true}) {}
};

TEST_P(WebAppPlaceTest, TheViewLandsOnItsElementAtEveryZoomAndTextScale) {
  // GDK reads GNOME's text scale from GSettings on Wayland; under X it comes through XSETTINGS.
  if (GetParam().text_scale != 1.0 && !wayland()) GTEST_SKIP() << "the text scale is read on Wayland";
  const bool typing = !wayland() || session().display_kind() == DisplayKind::mutter;
  server_.page(
      "/", page_with_script("const APPS = '" + apps_.url("/apps/demo/") + "';\n" + R"JS(
    await call('installed', 'install_web_app', {id: 'demo', url: APPS});
    const r = document.getElementById('slot').getBoundingClientRect();
    await call('placed', 'web_app_place',
               {id: 'demo', url: 'dezara://demo/index.html', bounds: {x: r.x, y: r.y, width: r.width, height: r.height}});
  )JS",
                            "<div id=\"slot\" role=\"img\" aria-label=\"app slot\" style=\"position:absolute;"
                            "left:100px;top:100px;width:400px;height:200px;background:#00ff00\"></div>"));
  Window w = start_and_wait_window("qen-e2e-apps", GetParam().env);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("installed"));
  ASSERT_TRUE(server_.wait_report("placed"));
  const Geometry window = wayland() ? Geometry{} : x().geometry(w);

  // Whether the app's pixels cover exactly the element's extents on the screen (to a pixel, for
  // the rounding of fractional CSS pixels), and what each was when not.
  std::string last;
  auto slot_in = [](const Screen& screen_now) -> const Accessible* {
    for (const auto& a : screen_now)
      if (a.name == "app slot" && a.width > 0) return &a;
    return nullptr;
  };
  auto lands_on_slot = [&](const Screen& screen_now) {
    const Accessible* slot = slot_in(screen_now);
    // Under X the app's own pixels; on Wayland, which shows a test no pixels, its document's
    // extents as the screen reader has them (in the window's coordinates, as the element's are).
    std::optional<Geometry> app;
    if (!wayland()) {
      app = x().colour_extent(window, k_app_colour);
    } else if (const Accessible* document = find(screen_now, "document web", "demo app")) {
      app = Geometry{document->x, document->y, document->width, document->height};
    }
    last = std::string("slot ") +
           (slot ? to_string(Geometry{slot->x, slot->y, slot->width, slot->height}) : "none") + ", app " +
           (app ? to_string(*app) : "none");
    if (!slot || !app) return false;
    auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    return near(app->x, slot->x) && near(app->y, slot->y) && near(app->width, slot->width) &&
           near(app->height, slot->height);
  };
  const std::vector<std::pair<std::string, int>> steps{
      {"", 0}, {"ctrl+plus", 2}, {"ctrl+minus", 3}, {"ctrl+0", 1}};
  int slot_width_before = 0;
  for (const auto& [keys, times] : steps) {
    if (!keys.empty() && !typing) break;  // Weston's headless compositor has no keyboard
    SCOPED_TRACE(keys.empty() ? "as placed" : keys + " x" + std::to_string(times));
    for (int i = 0; i < times; ++i) key(w, keys);
    EXPECT_TRUE(wait_screen(lands_on_slot)) << last;
    const Accessible* slot = slot_in(last_screen());
    if (slot && !keys.empty() && keys != "ctrl+0") {
      EXPECT_NE(slot->width, slot_width_before) << "the zoom did not change the element";
    }
    if (slot) slot_width_before = slot->width;
  }
  std::size_t loads = 0, placements = 0;
  for (const auto& r : server_.reports()) {
    loads += r.value("label", "") == "app-loaded";
    placements += r.value("label", "") == "placed";
  }
  EXPECT_EQ(loads, 1u) << "the app's page was loaded again";
  EXPECT_EQ(placements, 1u) << "the page placed the app again";
}

INSTANTIATE_TEST_SUITE_P(Scales, WebAppPlaceTest,
                         ::testing::Values(Scale{"Normal", {}},
                                           Scale{"DpiScale150", {{"GDK_DPI_SCALE", "1.5"}}},
                                           Scale{"TextScale125", {}, 1.25}),
                         [](const ::testing::TestParamInfo<Scale>& scale) {
                           return std::string(scale.param.name);
                         });

}  // namespace
}  // namespace qen::e2e
