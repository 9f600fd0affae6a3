// Full screen in the real program: F11 toggles it for the main window and Escape leaves it; a
// page's own full screen (the Fullscreen API) works and Escape leaves that too; the window state
// kept at the end is the one from before full screen. The test grants the full-screen requests a
// window manager would (none runs under Xvfb).

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

const char* k_button = R"HTML(<button id="full" style="position:fixed;left:0;top:0;width:200px;height:80px"
  onclick="document.documentElement.requestFullscreen().catch((e) => report('refused', {error: String(e)}))">
  Full screen</button>)HTML";
const char* k_full_screen_page = R"JS(
  window.addEventListener('resize', () => report('size-' + innerWidth + 'x' + innerHeight, {}));
  document.addEventListener('fullscreenchange',
      () => report(document.fullscreenElement ? 'page-full' : 'page-normal', {}));
  await report('loaded', {});
)JS";

class FullScreenTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    granter_ = std::make_unique<FullScreenGranter>(session().display());
    server_.page("/", page_with_script(k_full_screen_page, k_button));
    session().write_server_json(server_.origin());
  }
  // Before the X server ends: a connection that loses its server ends the process.
  void TearDown() override {
    granter_.reset();
    ProgramTest::TearDown();
  }
  std::size_t count_of(const std::string& label) {
    std::size_t n = 0;
    for (const auto& r : server_.reports()) n += r.value("label", "") == label;
    return n;
  }
  // Sends `keys` (or clicks) and waits for one more report of `label`.
  bool step_to(const std::function<void()>& act, const std::string& label) {
    const std::size_t before = count_of(label);
    act();
    return server_.wait_report_count(label, before + 1);
  }

  std::unique_ptr<FullScreenGranter> granter_;
  FixtureServer server_;
};

TEST_F(FullScreenTest, F11TogglesEscapeLeavesAndThePagesOwnFullScreenWorks) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  const std::string full = "size-1920x1080", normal = "size-1280x840";

  EXPECT_TRUE(step_to([&] { key(w, "F11"); }, full)) << "F11 did not make the window full screen";
  EXPECT_TRUE(step_to([&] { key(w, "F11"); }, normal)) << "F11 did not leave full screen";
  EXPECT_TRUE(step_to([&] { key(w, "F11"); }, full));
  EXPECT_TRUE(step_to([&] { key(w, "Escape"); }, normal)) << "Escape did not leave full screen";

  // The page's full-screen button, pressed by the user.
  EXPECT_TRUE(step_to([&] { click(w, 100, 40); }, "page-full")) << "the page's full screen did not start";
  EXPECT_TRUE(server_.wait_report_count(full, 3)) << "the window did not go full screen for the page";
  EXPECT_TRUE(step_to([&] { key(w, "Escape"); }, "page-normal"))
      << "Escape did not end the page's full screen";
  EXPECT_TRUE(server_.wait_report_count(normal, 3)) << "the window stayed full screen after the page left it";
  // F11 while the page shows itself full screen ends the page's full screen, and with it the window's.
  EXPECT_TRUE(step_to([&] { click(w, 100, 40); }, "page-full"));
  EXPECT_TRUE(step_to([&] { key(w, "F11"); }, "page-normal")) << "F11 did not end the page's full screen";
  EXPECT_TRUE(server_.wait_report_count(normal, 4));
  EXPECT_FALSE(server_.wait_report("refused", std::chrono::milliseconds(0)));
}

TEST_F(FullScreenTest, TheKeptStateIsTheOneFromBeforeFullScreen) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  ASSERT_TRUE(step_to([&] { key(w, "F11"); }, "size-1920x1080"));
  ASSERT_EQ(close_and_wait(w), 0);
  const auto saved = Json::parse(read_file(session().app_data_dir() / ".window-state.json"));
  EXPECT_EQ(saved["main"]["fullscreen"], false) << saved.dump();
  EXPECT_EQ(saved["main"]["width"], 1280) << saved.dump();
  EXPECT_EQ(saved["main"]["height"], 840) << saved.dump();

  // The next run starts as the window was before full screen.
  Window again = start_and_wait_window();
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(x().wait_until([&] { return x().geometry(again).width == 1280; }))
      << to_string(x().geometry(again));
}

}  // namespace
}  // namespace qen::e2e
