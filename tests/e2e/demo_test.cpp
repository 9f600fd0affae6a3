// The demo as `make run` shows it: its server, and the demo's build on it, whose front end makes its
// calls through the developer kit that the build installed from the kit's packed file.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

class DemoTest : public ProgramTest {
 protected:
  DemoTest() : ProgramTest({.language = Language::english, .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    log_ = session().root() / "demo-server.out";
    server_ = Process::start({"/usr/bin/env", "node", std::string(QEN_SOURCE_DIR) + "/tools/demo/server.mjs",
                              "--modules", (build_dir() / "demo" / "node_modules").string(), "--port", "0"},
                             session().env(), log_);
    std::string origin;
    ASSERT_TRUE(wait_until([&] {
      origin = said("listening ");
      return !origin.empty() || !server_.running();
    }));
    ASSERT_FALSE(origin.empty()) << "the demo server did not start: "
                                 << read_file_if_exists(log_).value_or("");
    session().write_server_json(origin);
  }
  void TearDown() override {
    server_.stop();
    ProgramTest::TearDown();
  }

  // The rest of the server's first line that starts with `start`, or nothing.
  std::string said(const std::string& start) const {
    const std::string out = read_file_if_exists(log_).value_or("");
    const auto at = out.starts_with(start) ? 0 : out.find("\n" + start);
    if (at == std::string::npos) return {};
    const auto from = at + (at == 0 ? 0 : 1) + start.size();
    const auto end = out.find('\n', from);
    return end == std::string::npos ? std::string() : out.substr(from, end - from);
  }

  std::filesystem::path log_;
  Process server_;
};

TEST_F(DemoTest, TheFrontEndCallsThroughTheInstalledKit) {
  Window w = start_and_wait_window("qen-demo");
  ASSERT_NE(w, 0u);
  // The kit's inDesktopApp() decides this line; the buttons exist once the kit has loaded.
  ASSERT_TRUE(wait_screen([](const Screen& s) {
    return shows(s, "This page runs inside QEN: its buttons work.");
  })) << to_string(last_screen());
  ASSERT_TRUE(press("List installed apps"));
  EXPECT_TRUE(wait_screen([](const Screen& s) { return shows(s, "Done. Reply: []"); }))
      << to_string(last_screen());
  // A refusal through the kit: the demo puts the code that QenError carries into words.
  ASSERT_TRUE(press("Open a local file"));
  EXPECT_TRUE(wait_screen([](const Screen& s) {
    return shows(s, "Pages may open web and mail links only.");
  })) << to_string(last_screen());
  EXPECT_NE(said("served /node_modules/@tavu/qen-kit/"), "") << read_file_if_exists(log_).value_or("");
  EXPECT_EQ(close_and_wait(w), 0);
}

}  // namespace
}  // namespace qen::e2e
