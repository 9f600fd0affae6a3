// Links to other sites in the real program: a link the user clicks to another site than the
// server's opens in the system's browser (the fake one records it) and the window stays on the
// server's page, whatever the gesture (any click, Enter, the context menu, whose items for a link
// never load another site in the window); a frame's links, the server's own redirects through another site
// and a page's own navigations stay in the view; back and forward with Alt+arrows and the mouse's side
// buttons; the window's title names another site's page; and the error page for another site's
// address offers the way back instead of another server.

#include <gtest/gtest.h>

#include <algorithm>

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
  explicit OutsideLinksTest(Language language = Language::english)
      : ProgramTest({.language = language, .accessibility = true}) {}

  // A click with the keys `modifiers` held (xdotool's names: "ctrl", "shift").
  void click_holding(Window w, int px, int py, const std::string& modifiers) {
    auto out =
        run_command({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(w), std::to_string(px),
                     std::to_string(py), "keydown", modifiers, "click", "1", "keyup", modifiers},
                    session().env());
    EXPECT_EQ(out.status, 0) << out.out;
  }
  // Opens the context menu at a point and waits for it to show `item`; the menu's items.
  // A right click the page has not taken in yet on a loaded machine opens nothing; a user clicks
  // again, and so does this, a few times.
  std::vector<std::string> context_menu(Window w, int px, int py, const std::string& item) {
    const auto shows_item = [&](const Screen& s) { return find(s, "menu item", item) != nullptr; };
    bool shown = false;
    for (int clicked = 0; clicked < 3 && !shown; ++clicked) {
      click(w, px, py, 3);
      shown = wait_screen(shows_item, std::chrono::seconds(10));
    }
    EXPECT_TRUE(shown) << "no '" << item << "' in the context menu:\n" << to_string(last_screen());
    std::vector<std::string> items;
    for (const auto& a : last_screen())
      if (a.role == "menu item") items.push_back(a.name);
    return items;
  }
  bool choose(const std::string& item) {
    const Accessible* found = find(last_screen(), "menu item", item);
    if (!found) return false;
    click(*found);
    return true;
  }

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

// A middle click and the context menu's "Open Link" reach the engine's navigation policy as plain
// navigations of the view, with no click the page sees; "Open Link in New Window" goes down the
// new-window path. Each way a person opens a link takes an outside one to the browser.
TEST_F(OutsideLinksTest, EveryWayOfOpeningAnOutsideLinkOpensTheBrowserAndTheViewStays) {
  FixtureServer server;
  FixtureServer elsewhere;
  elsewhere.page("/page", page_with_script("await report('loaded', {href: location.href});"));
  elsewhere.page("/frame", page_with_script("await report('frame', {href: location.href});",
                                            link_at(0, 0, "/framed-next", "in the frame")));
  elsewhere.page("/framed-next", page_with_script("await report('framed-next', {href: location.href});"));
  server.page("/own", page_with_script(k_report_shown));
  // The outside link comes first, so Tab from the page's start focuses it.
  server.page("/", page_with_script(std::string(k_report_shown) + R"JS(
                   const field = document.getElementById('field');
                   field.addEventListener('input', () => report('pasted', {value: field.value}));
                 )JS",
                                    link_at(0, 0, elsewhere.origin() + "/page?q=a%20b", "outside") +
                                        link_at(300, 0, "/own", "own") +
                                        "<input id=\"field\" style=\"position:absolute;left:600px;top:0;"
                                        "width:300px;height:40px\">" +
                                        "<iframe src=\"" + elsewhere.origin() +
                                        "/frame\" style=\"position:absolute;left:0;top:200px;width:400px;"
                                        "height:200px;border:0\"></iframe>"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_report("shown"));
  ASSERT_TRUE(elsewhere.wait_report("frame"));
  const std::string outside = elsewhere.origin() + "/page?q=a%20b";

  struct Gesture {
    const char* how;
    std::function<void()> go;
  };
  const Gesture gestures[] = {
      {"a left click", [&] { click(w, 100, 40); }},
      {"a middle click", [&] { click(w, 100, 40, 2); }},
      {"Ctrl+click", [&] { click_holding(w, 100, 40, "ctrl"); }},
      {"Shift+click", [&] { click_holding(w, 100, 40, "shift"); }},
      {"Enter on the focused link",
       [&] {
         click(w, 900, 600);  // on the page, beside everything
         key(w, "Tab");
         key(w, "Return");
       }},
      {"the context menu's Open Link in Browser",
       [&] {
         const auto items = context_menu(w, 100, 40, "Open Link in Browser");
         // Nothing in it would load the other site in the window.
         for (const auto& item : items)
           EXPECT_TRUE(item.rfind("Open Link", 0) != 0 || item == "Open Link in Browser") << item;
         EXPECT_TRUE(choose("Open Link in Browser"));
       }},
  };
  std::size_t opened = 0;
  for (const auto& gesture : gestures) {
    SCOPED_TRACE(gesture.how);
    gesture.go();
    ++opened;
    ASSERT_TRUE(x().wait_until([&] { return session().opened().size() >= opened; }))
        << "nothing was opened outside";
    EXPECT_EQ(session().opened().back(), outside);
    EXPECT_EQ(session().opened().size(), opened);
    EXPECT_EQ(elsewhere.loads("/page"), 0u) << "the view loaded the other site";
    EXPECT_EQ(count(server, "shown", server.origin() + "/"), 1u) << "the view left the server's page";
  }
  EXPECT_EQ(x().title(w), "QEN");

  // "Copy Link" copies the address, as the user sees when pasting it.
  context_menu(w, 100, 40, "Copy Link");
  ASSERT_TRUE(choose("Copy Link"));
  click(w, 700, 20);
  key(w, "ctrl+v");
  EXPECT_TRUE(x().wait_until([&] {
    for (const auto& r : server.reports())
      if (r.value("label", "") == "pasted" && r.value("value", "") == outside) return true;
    return false;
  })) << "the pasted text is not the link's address";

  // A middle click on a frame's own link navigates the frame, inside the page.
  click(w, 100, 240, 2);
  ASSERT_TRUE(elsewhere.wait_report("framed-next")) << "the frame's link did not load in the frame";
  EXPECT_EQ(session().opened().size(), opened) << "the frame's link was opened outside";

  // The server's own link offers "Open Link", which loads it in the view.
  const auto own = context_menu(w, 400, 40, "Open Link");
  EXPECT_NE(std::find(own.begin(), own.end(), "Open Link in Browser"), own.end());
  ASSERT_TRUE(choose("Open Link"));
  EXPECT_TRUE(server.wait_report_count("shown", 2)) << "Open Link did not load the server's own link";
  EXPECT_EQ(count(server, "shown", server.origin() + "/own"), 1u);
  EXPECT_EQ(session().opened().size(), opened);
}

class GermanLinkMenuTest : public OutsideLinksTest {
 protected:
  GermanLinkMenuTest() : OutsideLinksTest(Language::german) {}
};

TEST_F(GermanLinkMenuTest, TheLinkMenuSpeaksGerman) {
  FixtureServer server;
  server.page("/", page_with_script(k_report_shown, link_at(0, 0, "https://example.org/x", "outside") +
                                                        link_at(300, 0, "mailto:anna@example.org", "mail")));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_report("shown"));
  const auto web = context_menu(w, 100, 40, "Link im Browser öffnen");
  EXPECT_NE(std::find(web.begin(), web.end(), "Link kopieren"), web.end()) << to_string(last_screen());
  EXPECT_EQ(std::find(web.begin(), web.end(), "Link öffnen"), web.end()) << to_string(last_screen());
  key(w, "Escape");
  context_menu(w, 400, 40, "Link im E-Mail-Programm öffnen");
  ASSERT_TRUE(choose("Link im E-Mail-Programm öffnen"));
  ASSERT_TRUE(x().wait_until([&] { return !session().opened().empty(); }));
  EXPECT_EQ(session().opened(), std::vector<std::string>{"mailto:anna@example.org"});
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
