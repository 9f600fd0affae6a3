// Desktop notifications in the real program: the current server's pages in the main window may
// show them without a prompt, through the session's notification service (a fake one here, on the
// test's bus); a click on one raises the window and reaches the page's click handler. Asking for
// permission, as pages do on a click, is granted to the server's pages and refused to every other
// site, a frame of another origin inside the server's page included; after a change of server the
// new server's pages may notify and the old one's may not.

#include <gtest/gtest.h>

#include <sstream>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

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

// A button at the top left of the page that asks for permission when the user clicks it, reports
// the answer as `label` and then tries a notification titled `title`.
std::string asking_page(const std::string& label, const std::string& title, const std::string& body = "") {
  return page_with_script("const label = '" + label + "', title = '" + title + "';" + R"JS(
    document.getElementById('ask').addEventListener('click', async () => {
      const asked = await Notification.requestPermission();
      await report(label, {value: asked, permission: Notification.permission});
      const shown = new Notification(title, {body: 'asked and shown'});
      shown.onshow = () => report(label + '-shown', {});
    });
    window.addEventListener('pageshow', () => report('permission', {value: Notification.permission}));
    await report('loaded', {href: location.href});
  )JS",
                          "<button id=\"ask\" style=\"position:absolute;left:0;top:0;width:200px;"
                          "height:80px\">Turn on notifications</button>" +
                              body);
}

class NotificationsTest : public ProgramTest {
 protected:
  explicit NotificationsTest(SessionOptions options = {}) : ProgramTest(options) {}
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
  // The notification titled `summary` that reached the service, waiting for it.
  std::optional<Json> wait_shown(const std::string& summary) {
    std::optional<Json> shown;
    x().wait_until([&] {
      for (const auto& line : shown_lines())
        if (line.value("summary", "") == summary) shown = line;
      return shown.has_value();
    });
    return shown;
  }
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

// Pages ask on a click, as browsers want: without the user's gesture the engine answers "denied"
// itself and changes nothing.
TEST_F(NotificationsTest, AskingGrantsTheServerAndRefusesOtherSites) {
  FixtureServer other;
  server_.page("/", asking_page("asked", "Asked and shown",
                                "<a href=\"/login\" style=\"position:absolute;left:300px;top:0;width:200px;"
                                "height:80px\">sign in</a><iframe src=\"" +
                                    frame_.origin() +
                                    "/asking-frame\" style=\"position:absolute;left:0;top:200px;width:400px;"
                                    "height:200px;border:0\"></iframe>"));
  frame_.page("/asking-frame", asking_page("frame-asked", "From the frame"));
  // A sign-in through another site shows that site in the window.
  server_.redirect("/login", other.origin() + "/authorize");
  other.page("/authorize", asking_page("other-asked", "From another site"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  ASSERT_TRUE(frame_.wait_report("loaded"));

  click(w, 100, 40);
  auto asked = server_.wait_report("asked");
  ASSERT_TRUE(asked) << "the page's question got no answer";
  EXPECT_EQ(asked->value("value", ""), "granted") << asked->dump();
  EXPECT_EQ(asked->value("permission", ""), "granted") << asked->dump();
  auto shown = wait_shown("Asked and shown");
  ASSERT_TRUE(shown) << "no notification reached the service";
  EXPECT_EQ(shown->value("body", ""), "asked and shown");

  // The frame of another origin asks on the user's click in it, and is refused.
  click(w, 100, 240);
  auto frame = frame_.wait_report("frame-asked");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->value("value", ""), "denied") << frame->dump();
  EXPECT_NE(frame->value("permission", ""), "granted") << frame->dump();

  // So is another site shown in the window.
  click(w, 400, 40);
  ASSERT_TRUE(other.wait_report("loaded")) << "the sign-in did not load in the window";
  click(w, 100, 40);
  auto elsewhere = other.wait_report("other-asked");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->value("value", ""), "denied") << elsewhere->dump();
  EXPECT_EQ(elsewhere->value("permission", ""), "denied") << elsewhere->dump();

  // Back on the server's page, its notifications are still on.
  auto permissions = [&] {
    std::vector<std::string> values;
    for (const auto& r : server_.reports())
      if (r.value("label", "") == "permission") values.push_back(r.value("value", ""));
    return values;
  };
  const std::size_t shows = permissions().size();
  key(w, "alt+Left");
  ASSERT_TRUE(server_.wait_report_count("permission", shows + 1)) << "Alt+Left did not go back";
  EXPECT_EQ(permissions().back(), "granted") << "the server's page lost its permission";
  for (const auto& line : shown_lines()) {
    EXPECT_NE(line.value("summary", ""), "From the frame");
    EXPECT_NE(line.value("summary", ""), "From another site");
  }
}

class NotificationsAfterSwitchTest : public NotificationsTest {
 protected:
  NotificationsAfterSwitchTest() : NotificationsTest({.accessibility = true}) {}
};

// The engine hands a page process the origins that may notify only as it starts it.
TEST_F(NotificationsAfterSwitchTest, TheNewServersPagesMayNotifyAndTheOldOnesNoLonger) {
  FixtureServer next;
  server_.page("/", choose_server_page());
  next.page("/", page_with_script(R"JS(
    await report('permission', {value: Notification.permission});
    new Notification('From the new server', {body: 'after the switch'});
  )JS",
                                  "<iframe src=\"" + server_.origin() + "/old\"></iframe>"));
  server_.page("/old", page_with_script("await report('old', {value: Notification.permission});"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return setup_page_shows(s, Language::english, server_.origin());
  })) << to_string(last_screen());
  replace_field_text(w, next.origin());
  key(w, "Return");

  auto permission = next.wait_report("permission");
  ASSERT_TRUE(permission) << "the new server's page did not load";
  EXPECT_EQ(permission->value("value", ""), "granted") << permission->dump();
  auto shown = wait_shown("From the new server");
  ASSERT_TRUE(shown) << "the new server's notification did not reach the service";
  EXPECT_EQ(shown->value("body", ""), "after the switch");
  auto old = server_.wait_report("old");
  ASSERT_TRUE(old);
  EXPECT_NE(old->value("value", ""), "granted") << "the old server may still notify";
}

}  // namespace
}  // namespace qen::e2e
