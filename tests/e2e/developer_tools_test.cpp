// The engine's inspector in a build with developer tools (the demo's build): Ctrl+Shift+I opens
// it below the page.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

class DeveloperToolsTest : public ProgramTest {
 protected:
  DeveloperToolsTest() : ProgramTest({.language = Language::english, .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script(R"JS(
      window.addEventListener('resize', () => report('resized', {height: innerHeight}));
      await report('loaded', {height: innerHeight});
    )JS",
                                       "<p>Inspect me</p>"));
    session().write_server_json(server_.origin());
  }
  FixtureServer server_;
};

TEST_F(DeveloperToolsTest, CtrlShiftIOpensTheInspectorInTheDemosBuild) {
  Window w = start_and_wait_window("qen-demo");
  ASSERT_NE(w, 0u);
  auto loaded = server_.wait_report("loaded");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->value("height", 0), 840);
  key(w, "ctrl+shift+i");
  // The engine docks the inspector in the window, below the page, which gets less height.
  auto resized = server_.wait_report("resized");
  ASSERT_TRUE(resized) << "the inspector did not open";
  EXPECT_LT(resized->value("height", 0), 840) << resized->dump();
}

}  // namespace
}  // namespace qen::e2e
