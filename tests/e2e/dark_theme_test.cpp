// The window in a dark theme before its first page has painted: the view shows the theme's colour
// for content, not a white flash, for as long as the server has not answered.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <set>
#include <sstream>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

// Adwaita's dark colours for content areas (theme_base_color: the view's own background) and for
// windows (theme_bg_color: what the connecting state's native widgets paint over the view while
// the server has not answered), and the engine's white.
constexpr unsigned long k_adwaita_dark_base = 0x2d2d2d;
constexpr unsigned long k_adwaita_dark_window = 0x353535;
constexpr unsigned long k_white = 0xffffff;

class DarkThemeTest : public ProgramTest {};

TEST_F(DarkThemeTest, TheFirstPaintFollowsTheThemeUntilThePageComes) {
  FixtureServer server;
  server.page("/", page_with_script("await report('loaded', {});", "<p>the server's page</p>"));
  server.hold("/");
  session().write_server_json(server.origin());
  Window w = start_and_wait_window("qen", {{"GTK_THEME", "Adwaita:dark"}});
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_loads("/", 1)) << "the page was not asked for";
  const Geometry g = x().geometry(w);
  // The middle of the view, and a point near its corner; every colour seen there while waiting.
  std::set<unsigned long> seen;
  auto shows = [&](const std::set<unsigned long>& colours) {
    bool all = true;
    for (auto [px, py] : {std::pair{g.width / 2, g.height / 2}, std::pair{20, g.height - 20}}) {
      auto pixel = x().screen_pixel(g.x + px, g.y + py);
      if (pixel) seen.insert(*pixel);
      all = all && pixel && colours.count(*pixel);
    }
    return all;
  };
  auto seen_text = [&] {
    std::ostringstream out;
    out << std::hex;
    for (unsigned long colour : seen) out << " " << colour;
    return out.str();
  };
  EXPECT_TRUE(x().wait_until([&] {
    return shows({k_adwaita_dark_base, k_adwaita_dark_window});
  })) << "the window does not show the dark theme's colours before the first paint; seen:"
      << seen_text();
  EXPECT_FALSE(seen.count(k_white)) << "a white flash; seen:" << seen_text();
  // The first paint as the user sees it, kept beside the failures' pictures.
  session().keep_artifacts("DarkThemeTest.first-paint");

  // Once the page is there, the engine's own white comes back for pages that paint no background.
  server.release("/");
  ASSERT_TRUE(server.wait_report("loaded"));
  EXPECT_TRUE(x().wait_until([&] { return shows({k_white}); })) << "the page is not on white";
  EXPECT_EQ(close_and_wait(w), 0);
}

}  // namespace
}  // namespace qen::e2e
