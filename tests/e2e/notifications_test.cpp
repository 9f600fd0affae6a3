// Desktop notifications in the real program: the current server's pages in the main window may
// show them without a prompt, through the session's notification service (a fake one here, on the
// test's bus); a click on one raises the window and reaches the page's click handler. A frame of
// another origin inside the server's page is refused.

#include <gtest/gtest.h>

#include <sstream>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

const char* k_notifying_page = R"JS(
  await report('permission', {value: Notification.permission});
  const shown = new Notification('Document shared', {body: 'Anna shared the minutes'});
  shown.onclick = () => report('clicked', {});
  shown.onerror = () => report('error', {});
  await report('loaded', {});
)JS";
const char* k_frame_page = R"JS(
  const asked = await Notification.requestPermission();
  const refused = new Notification('From the frame');
  refused.onshow = () => report('frame-shown', {});
  refused.onerror = () => report('frame-refused', {value: asked, permission: Notification.permission});
)JS";

class NotificationsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    service_ = Process::start({tool().string(), "serve", log().string()}, session().env(),
                              session().root() / "notifications.err");
    ASSERT_TRUE(x().wait_until([&] { return !shown_lines().empty(); })) << "the fake service did not start";
    server_.page(
        "/", page_with_script(k_notifying_page, "<iframe src=\"" + frame_.origin() + "/frame\"></iframe>"));
    frame_.page("/frame", page_with_script(k_frame_page));
    session().write_server_json(server_.origin());
  }
  void TearDown() override {
    ProgramTest::TearDown();
    service_.stop();
  }
  static std::filesystem::path tool() { return build_dir() / "tests" / "e2e" / "qen-e2e-notifications"; }
  std::filesystem::path log() { return session().root() / "notifications.jsonl"; }
  std::vector<Json> shown_lines() {
    std::vector<Json> lines;
    std::istringstream in(read_file_if_exists(log()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
  }

  FixtureServer server_, frame_;
  Process service_;
};

TEST_F(NotificationsTest, TheServersPagesNotifyAndAClickRaisesTheWindow) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto permission = server_.wait_report("permission");
  ASSERT_TRUE(permission);
  EXPECT_EQ(permission->value("value", ""), "granted")
      << "the server's origin was not granted from the start";

  std::optional<Json> shown;
  ASSERT_TRUE(x().wait_until([&] {
    for (const auto& line : shown_lines())
      if (line.value("summary", "") == "Document shared") shown = line;
    return shown.has_value();
  })) << "no notification reached the service";
  EXPECT_EQ(shown->value("body", ""), "Anna shared the minutes");
  EXPECT_NE(shown->value("actions", Json::array()).dump().find("\"default\""), std::string::npos)
      << shown->dump();

  // The frame of another origin is refused, without a prompt, and its notification never shown.
  auto frame = frame_.wait_report("frame-refused");
  ASSERT_TRUE(frame) << "the frame's notification was not refused";
  EXPECT_EQ(frame->value("value", ""), "denied") << frame->dump();
  EXPECT_NE(frame->value("permission", ""), "granted") << frame->dump();
  for (const auto& line : shown_lines()) EXPECT_NE(line.value("summary", ""), "From the frame");
  EXPECT_FALSE(frame_.wait_report("frame-shown", std::chrono::milliseconds(0)));

  // The user clicks the notification while the window is iconified.
  x().unmap(w);
  ASSERT_TRUE(x().wait_until([&] { return !x().mapped(w); }));
  const auto click = run_command(
      {tool().string(), "invoke", std::to_string(shown->value("id", 0)), "default"}, session().env());
  ASSERT_EQ(click.status, 0) << click.out;
  EXPECT_TRUE(server_.wait_report("clicked")) << "the page's click handler did not run";
  EXPECT_TRUE(x().wait_until([&] { return x().mapped(w); })) << "the click did not raise the window";
}

}  // namespace
}  // namespace qen::e2e
