// Windows with a real engine: the main view follows the window's size, and the loop-only members
// refuse any other thread.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_fixture.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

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
  const auto window_size = [] {
    Size size;
    gtk_window_get_size(application_window(), &size.width, &size.height);
    return size;
  };
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit&) {
    EXPECT_EQ(window_size(), (Size{800, 600}));
    wait_until([&] { return last_size(800, 600); });
    gtk_window_resize(application_window(), 900, 700);
    wait_until([&] { return last_size(900, 700); });
    gtk_window_resize(application_window(), 100, 100);
    wait_until([&] { return last_size(400, 300); });
    EXPECT_EQ(window_size(), (Size{400, 300}));
  });
}

// Every loop-only member of the toolkit checks its thread: one called from any other thread ends a
// test build at once, wherever it would have touched the engine or raced the loop.
TEST(GtkToolkitDeathTest, ALoopOnlyMemberCalledOffTheLoopThreadEndsATestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string member;
    std::function<void(gtk::GtkToolkit&)> call;
    bool harmless_on_loop = true;  // called on the loop too, where a toolkit without windows refuses it
  };
  const std::vector<Case> cases{
      {"add_scheme", [](gtk::GtkToolkit& t) { t.add_scheme("x-test", {}); }},
      {"configure", [](gtk::GtkToolkit& t) { (void)t.configure(nullptr, AppConfig{}); }, false},
      {"close_all", [](gtk::GtkToolkit& t) { t.close_all(); }},
      {"shut_down", [](gtk::GtkToolkit& t) { t.shut_down(); }},
      {"end_tasks", [](gtk::GtkToolkit& t) { t.end_tasks(); }},
      {"create_window", [](gtk::GtkToolkit& t) { (void)t.create_window(WindowOptions{}); }},
      {"has_window", [](gtk::GtkToolkit& t) { (void)t.has_window("main"); }},
      {"unminimize_window", [](gtk::GtkToolkit& t) { (void)t.unminimize_window("main"); }},
      {"focus_window", [](gtk::GtkToolkit& t) { (void)t.focus_window("main"); }},
      {"set_window_title", [](gtk::GtkToolkit& t) { (void)t.set_window_title("main", "x"); }},
      {"create_view", [](gtk::GtkToolkit& t) { t.create_view("main", ViewOptions{}, {}); }},
      {"has_view", [](gtk::GtkToolkit& t) { (void)t.has_view("main"); }},
      {"navigate", [](gtk::GtkToolkit& t) { (void)t.navigate("main", "qen://localhost/"); }},
      {"view_url", [](gtk::GtkToolkit& t) { (void)t.view_url("main"); }},
      {"set_view_bounds",
       [](gtk::GtkToolkit& t) {
         (void)t.set_view_bounds("main", Bounds{0, 0, 1, 1});
       }},
      {"show_view", [](gtk::GtkToolkit& t) { (void)t.show_view("main"); }},
      {"hide_view", [](gtk::GtkToolkit& t) { (void)t.hide_view("main"); }},
      {"close_view", [](gtk::GtkToolkit& t) { (void)t.close_view("main"); }},
      {"release_profile", [](gtk::GtkToolkit& t) { t.release_profile("/nowhere", [] {}); }},
      {"notify", [](gtk::GtkToolkit& t) { t.notify(Notification{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // On the thread that built the toolkit the same call is fine.
    if (c.harmless_on_loop) {
      gtk::GtkToolkit on_loop;
      c.call(on_loop);
    }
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
