// Links to other sites in the real program: a link the user clicks to another site than the
// server's opens in the system's browser (the fake one records it) and the window stays on the
// server's page; a frame's links, the server's own redirects through another site and a page's
// own navigations stay in the view; back and forward with Alt+arrows and the mouse's side
// buttons; the window's title names another site's page; and the error page for another site's
// address offers the way back instead of another server.

#include <gtest/gtest.h>

#include "e2e_closed_port.hpp"
#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

// A block link at a fixed place of the window: `left`, `top`, 200 x 80 CSS pixels.
std::string link_at(int left, int top, const std::string& href, const std::string& text) {
  return "<a href=\"" + href + "\" style=\"position:absolute;left:" + std::to_string(left) +
         "px;top:" + std::to_string(top) + "px;width:200px;height:80px;display:block;background:#ddd\">" +
         text + "</a>";
}

// Reports every showing of the page, from the network or the page cache, with its address.
const char* k_report_shown = R"JS(
  window.addEventListener('pageshow', () => report('shown', {href: location.href}));
)JS";

class OutsideLinksTest : public ProgramTest {
 protected:
  OutsideLinksTest() : ProgramTest({.accessibility = true}) {}

  std::size_t count(const FixtureServer& server, const std::string& label, const std::string& href) {
    std::size_t n = 0;
    for (const auto& r : server.reports()) n += r.value("label", "") == label && r.value("href", "") == href;
    return n;
  }
  bool wait_title(Window w, const std::string& title) {
    return x().wait_until([&] { return x().title(w) == title; });
  }
};

TEST_F(OutsideLinksTest, ALinkToAnotherSiteOpensInTheBrowserAndTheViewStays) {
  FixtureServer server;
  FixtureServer elsewhere;
  elsewhere.page("/page", page_with_script("await report('loaded', {href: location.href});"));
  elsewhere.page("/frame", page_with_script("await report('frame', {href: location.href});",
                                            link_at(0, 0, "/framed-next", "in the frame")));
  elsewhere.page("/framed-next", page_with_script("await report('framed-next', {href: location.href});"));
  server.page("/own", page_with_script("await report('own', {href: location.href});"));
  server.page("/", page_with_script(
                       std::string(k_report_shown) +
                           // A script's click on a link is no user's: it stays in the view.
                           "document.getElementById('scripted').addEventListener('click', () =>"
                           " document.getElementById('hidden').click());",
                       link_at(0, 0, elsewhere.origin() + "/page?q=a%20b", "outside") +
                           link_at(300, 0, "/own", "own") + "<a id=\"hidden\" href=\"" + elsewhere.origin() +
                           "/page?scripted\"></a>" +
                           "<button id=\"scripted\" style=\"position:absolute;left:600px;top:0;width:200px;"
                           "height:80px\">scripted</button>" +
                           "<iframe src=\"" + elsewhere.origin() +
                           "/frame\" style=\"position:absolute;left:0;top:200px;width:400px;height:200px;"
                           "border:0\"></iframe>"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_report("shown"));
  ASSERT_TRUE(elsewhere.wait_report("frame"));

  click(w, 100, 40);
  ASSERT_TRUE(x().wait_until([&] { return !session().opened().empty(); })) << "nothing was opened outside";
  EXPECT_EQ(session().opened(), std::vector<std::string>{elsewhere.origin() + "/page?q=a%20b"});
  EXPECT_EQ(elsewhere.loads("/page"), 0u) << "the view loaded the other site";
  EXPECT_EQ(x().title(w), "QEN");

  // A frame's own link navigates the frame, inside the page.
  click(w, 100, 240);
  ASSERT_TRUE(elsewhere.wait_report("framed-next")) << "the frame's link did not load in the frame";
  EXPECT_EQ(session().opened().size(), 1u) << "the frame's link was opened outside";

  // The server's own link loads in the view.
  click(w, 400, 40);
  ASSERT_TRUE(server.wait_report("own")) << "the server's own link did not load in the view";
  EXPECT_EQ(session().opened().size(), 1u);

  // Back on the first page, a page script's click on a link to the other site is the page's own
  // navigation: it loads in the view.
  key(w, "alt+Left");
  ASSERT_TRUE(server.wait_report_count("shown", 2)) << "Alt+Left did not go back";
  click(w, 700, 40);
  auto scripted = elsewhere.wait_report("loaded");
  ASSERT_TRUE(scripted) << "a script's click did not load in the view";
  EXPECT_EQ(scripted->value("href", ""), elsewhere.origin() + "/page?scripted");
  EXPECT_EQ(session().opened().size(), 1u);
}

TEST_F(OutsideLinksTest, ARedirectThroughAnotherSiteLoadsInTheViewWithItsSiteInTheTitle) {
  FixtureServer server;
  FixtureServer sso;
  const std::string sso_site = "127.0.0.1:" + std::to_string(sso.port());
  server.redirect("/login", sso.origin() + "/authorize");
  sso.page("/authorize", page_with_script(k_report_shown, link_at(0, 0, "/other-way", "another way")));
  sso.page("/other-way", page_with_script(k_report_shown));
  server.page("/", page_with_script(k_report_shown, link_at(0, 0, "/login", "sign in")));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  const std::string start = server.origin() + "/";
  const std::string authorize = sso.origin() + "/authorize";
  const std::string other_way = sso.origin() + "/other-way";
  ASSERT_TRUE(server.wait_report("shown"));

  click(w, 100, 40);
  ASSERT_TRUE(sso.wait_report("shown")) << "the redirect did not load in the view";
  EXPECT_TRUE(wait_title(w, "QEN \u2013 " + sso_site)) << x().title(w);
  // The other site's own links stay with it.
  click(w, 100, 40);
  ASSERT_TRUE(sso.wait_report_count("shown", 2));
  EXPECT_EQ(count(sso, "shown", other_way), 1u);
  EXPECT_TRUE(session().opened().empty());

  struct Step {
    const char* how;
    std::function<void()> go;
    const FixtureServer& server;
    std::string href;
    std::string title;
  };
  const Step steps[] = {
      {"Alt+Left", [&] { key(w, "alt+Left"); }, sso, authorize, "QEN \u2013 " + sso_site},
      {"Alt+Left", [&] { key(w, "alt+Left"); }, server, start, "QEN"},
      {"Alt+Right", [&] { key(w, "alt+Right"); }, sso, authorize, "QEN \u2013 " + sso_site},
      {"button 8", [&] { click(w, 900, 500, 8); }, server, start, "QEN"},
      {"button 9", [&] { click(w, 900, 500, 9); }, sso, authorize, "QEN \u2013 " + sso_site},
      {"button 9", [&] { click(w, 900, 500, 9); }, sso, other_way, "QEN \u2013 " + sso_site},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.how) + " to " + step.href);
    const std::size_t before = count(step.server, "shown", step.href);
    step.go();
    EXPECT_TRUE(x().wait_until([&] { return count(step.server, "shown", step.href) > before; }))
        << "the view did not show " << step.href;
    EXPECT_TRUE(wait_title(w, step.title)) << x().title(w);
  }
  EXPECT_TRUE(session().opened().empty());
}

TEST_F(OutsideLinksTest, AnotherSitesFailureOffersTheWayBackNotAnotherServer) {
  ClosedPort closed;
  FixtureServer server;
  server.redirect("/login", closed.origin() + "/authorize");
  server.page("/", page_with_script(k_report_shown, link_at(0, 0, "/login", "sign in")));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_report("shown"));
  click(w, 100, 40);
  const auto& texts = error_texts(Language::english);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return shows(s, texts.title) && shows(s, closed.origin() + "/authorize") &&
           shows(s, "This address is not on your QEN server but on another site.") &&
           find(s, "push button", "Back");
  })) << to_string(last_screen());
  EXPECT_FALSE(find(last_screen(), "push button", texts.choose_server)) << to_string(last_screen());
  ASSERT_TRUE(press("Back"));
  EXPECT_TRUE(server.wait_report_count("shown", 2)) << "Back did not go back to the server's page";
  EXPECT_TRUE(wait_title(w, "QEN"));
}

}  // namespace
}  // namespace qen::e2e
