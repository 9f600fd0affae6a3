// Windows with a real engine: the main view follows the window's size, and the loop-only members
// refuse any other thread.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixture.hpp"
#include "platform/gtk/gtk_toolkit.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The main view fills the window's content area and follows its size, down to the minimum.
TEST(GtkViews, TheMainViewFollowsTheWindowDownToItsMinimumSize) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    const report = () => qen.invoke('report', {kind: 'size', w: innerWidth, h: innerHeight});
    addEventListener('load', report);
    addEventListener('resize', report);
  </script>)");
  Calls calls;
  auto last_size = [&](int w, int h) {
    return !calls.reports.empty() && calls.reports.back()["w"] == w && calls.reports.back()["h"] == h;
  };
  std::vector<PermissionSet> sets = {grant("client-0", {server.origin() + "/*"}, {"allow-report"})};
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    EXPECT_EQ(toolkit.window_inner_size("main").value_or(Size{}), (Size{800, 600}));
    wait_until([&] { return last_size(800, 600); });
    gtk_window_resize(application_window(), 900, 700);
    wait_until([&] { return last_size(900, 700); });
    gtk_window_resize(application_window(), 100, 100);
    wait_until([&] { return last_size(400, 300); });
    EXPECT_EQ(toolkit.window_inner_size("main").value_or(Size{}), (Size{400, 300}));
  });
}

// Every loop-only member of the toolkit checks its thread: one called from any other thread ends a
// test build at once, wherever it would have touched the engine or raced the loop.
TEST(GtkToolkitDeathTest, ALoopOnlyMemberCalledOffTheLoopThreadEndsATestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string member;
    std::function<void(gtk::GtkToolkit&)> call;
  };
  const std::vector<Case> cases{
      {"has_window", [](gtk::GtkToolkit& t) { (void)t.has_window("main"); }},
      {"window_inner_size", [](gtk::GtkToolkit& t) { (void)t.window_inner_size("main"); }},
      {"navigate", [](gtk::GtkToolkit& t) { (void)t.navigate("main", "qen://localhost/"); }},
      {"close_view", [](gtk::GtkToolkit& t) { (void)t.close_view("main"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // On the thread that built the toolkit the same call is fine.
    gtk::GtkToolkit on_loop;
    c.call(on_loop);
    EXPECT_DEATH(
        {
          gtk::GtkToolkit toolkit;
          std::thread([&] { c.call(toolkit); }).join();
        },
        "GtkToolkit::" + c.member + " called off the event-loop thread");
  }
}

}  // namespace
}  // namespace qen::platform
