// The main window of the real program: its first appearance, the hand-over of a second start,
// closing, the geometry kept across runs, and new-window requests.

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

class WindowTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
    session().write_server_json(server_.origin());
  }
  FixtureServer server_;
};

TEST_F(WindowTest, OpensTitledQenAtItsSizeOnTheChosenServer) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto loaded = server_.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the server's page never reported";
  EXPECT_EQ(loaded->value("href", ""), server_.origin() + "/");

  EXPECT_EQ(x().title(w), "QEN");
  Geometry g = x().geometry(w);
  EXPECT_EQ(g.width, 1280) << to_string(g);
  EXPECT_EQ(g.height, 840) << to_string(g);
  auto min = x().min_size(w);
  ASSERT_TRUE(min) << "no minimum size hint";
  EXPECT_EQ(*min, std::pair(400, 560));
  EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + server_.origin() + "\"}")
      << "start-up must not rewrite the setting";
}

// What a desktop needs to show the window as QEN's: the class its desktop entry names in
// StartupWMClass, and an icon of its own at the usual sizes.
TEST_F(WindowTest, CarriesTheDesktopEntrysClassAndTheProgramsIcon) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  const std::string entry =
      read_file(std::string(QEN_SOURCE_DIR) + "/packaging/app.tavu.qen.desktop.desktop");
  EXPECT_NE(entry.find("\nStartupWMClass=" + x().wm_class(w).second + "\n"), std::string::npos)
      << "class " << x().wm_class(w).second;
  // The icon drawn from the program's own SVG comes once the loop is idle, after the window.
  const auto has = [](const std::vector<std::pair<int, int>>& sizes, int size) {
    return std::find(sizes.begin(), sizes.end(), std::pair(size, size)) != sizes.end();
  };
  EXPECT_TRUE(x().wait_until([&] { return has(x().icon_sizes(w), 256); })) << "no icon on the window";
  const auto sizes = x().icon_sizes(w);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair(48, 48)), sizes.end());
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair(256, 256)), sizes.end());
}

TEST_F(WindowTest, ClosingTheWindowEndsWithStatusZeroAndKeepsTheGeometry) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  auto status = close_and_wait(w);
  ASSERT_TRUE(status) << "the program did not end after the close request";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(read_file_if_exists(session().app_data_dir() / ".window-state.json"))
      << "no .window-state.json written at the end";
}

TEST_F(WindowTest, GeometryIsKeptAcrossTwoRunsAndTheViewFollowsTheWindow) {
  server_.page("/", page_with_script(R"JS(
    window.addEventListener('resize', () => report('size-' + innerWidth + 'x' + innerHeight, {}));
    await report('loaded', {href: location.href});
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  const Geometry wanted{140, 90, 900, 700};
  x().move_resize(w, wanted);
  ASSERT_TRUE(x().wait_until([&] { return x().geometry(w) == wanted; })) << to_string(x().geometry(w));
  EXPECT_TRUE(server_.wait_report("size-900x700")) << "the view did not follow the window's size";
  auto status = close_and_wait(w);
  ASSERT_TRUE(status);
  ASSERT_EQ(*status, 0);

  Window again = start_and_wait_window();
  ASSERT_NE(again, 0u);
  ASSERT_TRUE(server_.wait_loads("/", 2));
  // The store restores after the window appears; what counts is where it settles.
  x().wait_until([&] { return x().geometry(again) == wanted; });
  Geometry g = x().geometry(again);
  EXPECT_EQ(g.width, wanted.width) << to_string(g);
  EXPECT_EQ(g.height, wanted.height) << to_string(g);
  EXPECT_EQ(g.x, wanted.x) << to_string(g);
  EXPECT_EQ(g.y, wanted.y) << to_string(g);
}

// A session logging out, a service manager, Ctrl+C in a terminal: the program ends as when its
// window is closed, with the geometry the window had at that moment.
class EndSignalTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndSignalTest, EndsWithStatusZeroAndTheNextStartHasTheNewGeometry) {
  server_.page("/", page_with_script(R"JS(
    window.addEventListener('resize', () => report('size-' + innerWidth + 'x' + innerHeight, {}));
    await report('loaded', {href: location.href});
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  const Geometry wanted{120, 70, 960, 640};
  x().move_resize(w, wanted);
  // The view has its new size once the program has taken the window's: only then is there a new
  // geometry to keep.
  ASSERT_TRUE(server_.wait_report("size-960x640")) << to_string(x().geometry(w));
  ASSERT_EQ(::kill(program().pid(), GetParam()), 0);
  auto status = program().wait();
  ASSERT_TRUE(status) << "the program did not end on " << strsignal(GetParam());
  EXPECT_EQ(*status, 0);

  Window again = start_and_wait_window();
  ASSERT_NE(again, 0u);
  x().wait_until([&] { return x().geometry(again) == wanted; });
  EXPECT_EQ(x().geometry(again), wanted) << to_string(x().geometry(again));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& name) { return std::string(sigabbrev_np(name.param)); });

// The later start's arguments: none, a document path, an address. All are dropped.
class HandOverTest : public WindowTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(HandOverTest, SecondStartEndsWithStatusZeroAndRaisesTheFirstWindow) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  // Another window over it, and the program's window iconified the way a window manager does it.
  Window cover = x().create_cover({0, 0, 1920, 1080});
  x().unmap(w);
  ASSERT_TRUE(x().wait_until([&] { return !x().mapped(w); }));

  Process second = session().start_program("qen", GetParam());
  auto status = second.wait();
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_EQ(*status, 0);

  EXPECT_TRUE(x().wait_until([&] { return x().mapped(w); })) << "the first window was not restored";
  EXPECT_TRUE(x().wait_until([&] { return x().stacking_index(w) > x().stacking_index(cover); }))
      << "the first window was not brought to the front";
  EXPECT_TRUE(x().wait_until([&] { return x().focus() == w; })) << "the first window did not get the focus";
  EXPECT_EQ(x().windows_titled("QEN").size(), 1u) << "the second start opened a window";
  EXPECT_TRUE(program().running()) << "the first instance ended";
  EXPECT_EQ(server_.loads("/"), 1u) << "the hand-over reloaded the page";
  EXPECT_TRUE(session().opened().empty()) << "the hand-over opened " << session().opened().front();
}

// A launcher's activation token goes with the hand-over as the later start's startup id, which
// the first instance needs to take the focus on Wayland: the startup-notification name, or the
// activation name when only that one is set. Under X the first keeps the id it was given on its
// client leader, where the test reads it.
TEST_F(WindowTest, TheSecondStartsActivationTokenReachesTheFirst) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  struct Case {
    Environment env;
    std::string forwarded;
  };
  for (const Case& c :
       {Case{{{"DESKTOP_STARTUP_ID", "qen-e2e-startup-1"}}, "qen-e2e-startup-1"},
        Case{{{"XDG_ACTIVATION_TOKEN", "qen-e2e-activation-2"}}, "qen-e2e-activation-2"},
        Case{{{"DESKTOP_STARTUP_ID", "qen-e2e-startup-3"}, {"XDG_ACTIVATION_TOKEN", "qen-e2e-activation-3"}},
             "qen-e2e-startup-3"}}) {
    SCOPED_TRACE(c.forwarded);
    Process second = session().start_program("qen", {}, c.env);
    auto status = second.wait();
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(x().wait_until([&] { return x().startup_id(w) == c.forwarded; }))
        << "the first instance holds the startup id '" << x().startup_id(w) << "'";
  }
  EXPECT_EQ(x().windows_titled("QEN").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, HandOverTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"/tmp/report.pdf"},
                                           std::vector<std::string>{"https://example.org/doc"}));

TEST_F(WindowTest, NewWindowRequestGoesToTheDefaultHandler) {
  // A click anywhere opens a new window. The page's own attempts without a click (a timer, a
  // synthetic click on a link) must open nothing: only the user's gesture reaches the handler.
  server_.page("/", page_with_script(R"JS(
    window.open('https://example.org/unasked');
    const link = document.createElement('a');
    link.href = 'https://example.org/unasked-link';
    link.target = '_blank';
    document.body.append(link);
    link.click();
    setTimeout(() => window.open('https://example.org/unasked-later'), 0);
    await new Promise((resolve) => setTimeout(resolve, 50));
    document.body.style.margin = '0';
    const b = document.createElement('button');
    b.style.cssText = 'position:fixed;inset:0;width:100%;height:100%';
    b.textContent = 'open';
    b.onclick = async () => {
      const w = window.open('https://example.org/elsewhere?x=1');
      await report('opened', {gotWindow: w !== null});
    };
    document.body.appendChild(b);
    await report('loaded', {href: location.href});
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  click(w, 640, 420);
  auto opened = server_.wait_report("opened");
  ASSERT_TRUE(opened) << "the click did not reach the page";
  EXPECT_FALSE(opened->value("gotWindow", true)) << "the page got a window";
  ASSERT_TRUE(x().wait_until([&] { return !session().opened().empty(); }))
      << "the default handler was not asked to open the address";
  EXPECT_EQ(session().opened(), std::vector<std::string>{"https://example.org/elsewhere?x=1"});
  EXPECT_EQ(x().windows_titled("QEN").size(), 1u);
  EXPECT_EQ(server_.loads("/"), 1u) << "the main view navigated";
}

}  // namespace
}  // namespace qen::e2e
