// The main window on Wayland, where a test sees no window ids: the first start on the chosen
// server, the hand-over of a second start, and the launcher's activation token that lets the first
// window take the focus (GNOME's compositor gives focus to no window without one). Runs under each
// compositor the suite's Wayland runs name (QEN_E2E_DISPLAY); under X it has nothing of its own to
// show and is skipped.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

class WaylandTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (!wayland()) GTEST_SKIP() << "for the Wayland runs (QEN_E2E_DISPLAY=weston or mutter)";
    server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
    session().write_server_json(server_.origin());
  }
  // The number of windows titled QEN on the screen.
  std::size_t qen_frames(const Screen& s) {
    std::size_t n = 0;
    for (const auto& a : s) n += a.role == "frame" && a.name == "QEN" && a.has_state("showing");
    return n;
  }
  bool frame_active(const Screen& s, const std::string& title) {
    const Accessible* frame = find(s, "frame", title);
    return frame && frame->has_state("active");
  }
  FixtureServer server_;
};

TEST_F(WaylandTest, TheFirstStartShowsTheChosenServerAndClosingEndsWithStatusZero) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto loaded = server_.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the server's page never reported";
  EXPECT_EQ(loaded->value("href", ""), server_.origin() + "/");
  EXPECT_EQ(close_and_wait(w), 0);
}

TEST_F(WaylandTest, ASecondStartHandsOverAndOpensNoWindow) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  Process second = session().start_program("qen", {"/tmp/report.pdf"});
  auto status = second.wait();
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(qen_frames(screen()), 1u) << "the second start opened a window";
  EXPECT_TRUE(program().running());
  EXPECT_EQ(server_.loads("/"), 1u) << "the hand-over reloaded the page";
}

// A launcher's window has the focus and asks the compositor for a token on a key press, as a
// launcher does for the program it starts; the second start carries that token under either name,
// and the first window takes the focus with it.
class ActivationTokenTest : public WaylandTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ActivationTokenTest, TheLaunchersTokenBringsTheFirstWindowForward) {
  if (session().display_kind() != DisplayKind::mutter)
    GTEST_SKIP() << "needs GNOME's compositor and its keyboard";
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return frame_active(s, "QEN"); }))
      << "the window never had the focus";

  const auto tokens = session().root() / "tokens.txt";
  Process launcher =
      Process::start({(build_dir() / "tests" / "e2e" / "qen-e2e-token").string()}, session().env(), tokens);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return frame_active(s, "launcher") && !frame_active(s, "QEN");
  })) << "the launcher's window did not take the focus:\n"
      << to_string(last_screen());
  key(w, "space");
  std::string token;
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(tokens);
    std::getline(in, token);
    return !token.empty();
  })) << "the compositor gave no token";

  Process second = session().start_program("qen", {}, {{GetParam(), token}});
  auto status = second.wait();
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    return frame_active(s, "QEN") && !frame_active(s, "launcher");
  })) << "the first window did not take the focus with "
      << GetParam() << ":\n"
      << to_string(last_screen());
  launcher.stop();
}

INSTANTIATE_TEST_SUITE_P(Names, ActivationTokenTest,
                         ::testing::Values("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"));

}  // namespace
}  // namespace qen::e2e
