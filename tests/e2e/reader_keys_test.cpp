// The reader's keys in the real program: zoom of the main view with Ctrl+plus, Ctrl+minus and
// Ctrl+0, kept across runs in .zoom.json, and reload with F5 and Ctrl+R.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

// The page reports its width in CSS pixels, which the zoom divides, at load and at every change.
const char* k_width_page = R"JS(
  const width = () => report('width-' + window.innerWidth, {width: window.innerWidth});
  window.addEventListener('resize', width);
  await width();
)JS";

class ReaderKeysTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script(k_width_page));
    session().write_server_json(server_.origin());
  }
  std::filesystem::path zoom_file() { return session().app_data_dir() / ".zoom.json"; }
  std::string zoom_text() { return read_file_if_exists(zoom_file()).value_or("<none>"); }
  // The width the 1280 pixel window shows at `zoom`, as the engine rounds it.
  static std::string width_at(double zoom) {
    return "width-" + std::to_string(static_cast<int>(1280 / zoom));
  }

  FixtureServer server_;
};

TEST_F(ReaderKeysTest, ZoomStepsAreShownAndKeptInTheirFile) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("width-1280")) << "the page did not start at the normal zoom";
  EXPECT_EQ(zoom_text(), "<none>") << "the zoom file was written before any zoom";

  struct Step {
    std::string keys;
    double zoom;
    std::string file;
  };
  const Step steps[] = {
      {"ctrl+plus", 1.1, "{\"zoom\":1.1}"},   {"ctrl+plus", 1.25, "{\"zoom\":1.25}"},
      {"ctrl+0", 1.0, "{\"zoom\":1.0}"},      {"ctrl+minus", 0.9, "{\"zoom\":0.9}"},
      {"ctrl+KP_Add", 1.0, "{\"zoom\":1.0}"}, {"ctrl+minus", 0.9, "{\"zoom\":0.9}"},
  };
  // Widths repeat, so each step waits for one more report of its width than there was before.
  auto count_of = [&](const std::string& label) {
    std::size_t n = 0;
    for (const auto& r : server_.reports()) n += r.value("label", "") == label;
    return n;
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys + " to " + std::to_string(step.zoom));
    const std::string label = width_at(step.zoom);
    const std::size_t before = count_of(label);
    key(w, step.keys);
    ASSERT_TRUE(server_.wait_report_count(label, before + 1)) << "the page did not show the zoom";
    // The page can see its new width before the program has written the file.
    EXPECT_TRUE(x().wait_until([&] { return zoom_text() == step.file; })) << zoom_text();
  }
  EXPECT_EQ(server_.loads("/"), 1u) << "zooming reloaded the page";

  // The next run starts at the kept zoom: its page's first width is the zoomed one.
  ASSERT_EQ(close_and_wait(w), 0);
  const std::size_t zoomed = count_of(width_at(0.9));
  const std::size_t normal = count_of("width-1280");
  Window again = start_and_wait_window();
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(server_.wait_report_count(width_at(0.9), zoomed + 1))
      << "the next run did not show the kept zoom";
  EXPECT_EQ(count_of("width-1280"), normal) << "the next run showed the page unzoomed first";
  EXPECT_EQ(zoom_text(), "{\"zoom\":0.9}");
}

TEST_F(ReaderKeysTest, ADamagedZoomFileStartsAtTheNormalZoom) {
  std::filesystem::create_directories(session().app_data_dir());
  std::ofstream(zoom_file()) << "{\"zoom\":40}";
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("width-1280")) << "a zoom outside the steps was applied";
}

TEST_F(ReaderKeysTest, F5AndCtrlRReloadThePage) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_loads("/", 1));
  ASSERT_TRUE(server_.wait_report("width-1280"));
  key(w, "F5");
  EXPECT_TRUE(server_.wait_loads("/", 2)) << "F5 did not reload";
  key(w, "ctrl+r");
  EXPECT_TRUE(server_.wait_loads("/", 3)) << "Ctrl+R did not reload";
}

}  // namespace
}  // namespace qen::e2e
