// Windows with a real engine: the main view follows the window's size, and the loop-only members
// refuse any other thread.

#include <string>

#include "gtk_fixture.hpp"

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

}  // namespace
}  // namespace qen::platform
