// The demo's build beside the product on one desktop: each has an application id of its own, so
// starting one never hands over to the other, and their windows carry different classes.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

class DemoIdentityTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
    session().write_server_json(server_.origin());
  }

  // The mapped windows titled QEN, once there are `count` of them.
  std::vector<Window> wait_windows(std::size_t count) {
    std::vector<Window> shown;
    x().wait_until([&] {
      shown.clear();
      for (Window w : x().windows_titled("QEN")) {
        if (x().mapped(w)) shown.push_back(w);
      }
      return shown.size() == count;
    });
    return shown;
  }

  FixtureServer server_;
};

TEST_F(DemoIdentityTest, TheDemoAndTheProductRunSideBySide) {
  Window product = start_and_wait_window("qen");
  ASSERT_NE(product, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));

  // Were the ids one, the demo would hand its start over to the running QEN and end at once.
  Process demo = session().start_program("qen-demo");
  const auto both = wait_windows(2);
  ASSERT_EQ(both.size(), 2u) << "the demo showed no window of its own; it "
                             << (demo.running() ? "runs" : "ended") << "\n"
                             << session().program_output();
  ASSERT_TRUE(server_.wait_report_count("loaded", 2));
  const Window demo_window = both[0] == product ? both[1] : both[0];
  EXPECT_EQ(x().wm_class(product).second, "app.tavu.qen.desktop");
  EXPECT_EQ(x().wm_class(demo_window).second, "app.tavu.qen.demo");

  // A later start of each goes to its own running instance: no third window, no reload.
  for (const std::string program : {"qen", "qen-demo"}) {
    Process again = session().start_program(program);
    EXPECT_EQ(again.wait(), 0) << program;
    EXPECT_EQ(wait_windows(2).size(), 2u) << program;
  }
  EXPECT_EQ(server_.loads("/"), 2u) << "a later start reloaded a running window";
  EXPECT_TRUE(program().running());
  EXPECT_TRUE(demo.running());

  EXPECT_EQ(close_and_wait(product), 0);
  demo.stop();
}

}  // namespace
}  // namespace qen::e2e
