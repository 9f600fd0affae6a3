// What the screen shows while the window connects to a server: after Connect on the setup page, and
// at start with a server that answers late, never, or trickles its page in. The engine paints
// nothing new of the view meanwhile, so these tests read the screen's pixels as well as the
// accessibility tree (which shows the documents whether or not they reach the screen), and click
// where a user would.

#include <gtest/gtest.h>

#include <set>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"
#include "e2e_trickling_server.hpp"

namespace qen::e2e {
namespace {

// The pixels of a part of the screen.
struct Picture {
  Geometry area;
  std::vector<unsigned long> pixels;

  unsigned long at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y - area.y) * static_cast<std::size_t>(area.width) +
                  static_cast<std::size_t>(x - area.x)];
  }
  // How many colours the part `inner` (on the screen, inside the picture) has: 1 for a blank.
  std::size_t colours_in(const Geometry& inner) const {
    std::set<unsigned long> seen;
    for (int y = std::max(inner.y, area.y); y < std::min(inner.y + inner.height, area.y + area.height); ++y)
      for (int x = std::max(inner.x, area.x); x < std::min(inner.x + inner.width, area.x + area.width); ++x)
        seen.insert(at(x, y));
    return seen.size();
  }
};

bool same_pixels(const Picture& a, const Picture& b) { return a.area == b.area && a.pixels == b.pixels; }

Geometry extents(const Accessible& a) { return {a.x, a.y, a.width, a.height}; }

struct PanelTexts {
  std::string try_again, choose_server, cancel;
  std::string connecting_to(const std::string& server) const { return connecting + server + ending; }
  std::string connecting, ending;
};

const PanelTexts& panel_texts(Language language) {
  static const PanelTexts german{"Erneut versuchen", "Anderen Server wählen", "Abbrechen", "Verbindung zu ",
                                 " wird hergestellt \u2026"};
  static const PanelTexts english{"Try again", "Choose another server", "Cancel", "Connecting to ",
                                  " \u2026"};
  return language == Language::german ? german : english;
}

// The program's own "connecting" line, as a label of its widgets (the setup page's line of the same
// words is a paragraph of the page), and the buttons that come after it.
struct Panel {
  const Accessible* line = nullptr;
  std::vector<const Accessible*> buttons;
  const Accessible* button(const std::string& name) const {
    for (const auto* b : buttons)
      if (b->name == name) return b;
    return nullptr;
  }
};

Panel panel_on(const Screen& s, const std::string& line) {
  Panel panel;
  for (const auto& a : s) {
    if (!panel.line) {
      if (a.role == "label" && a.name == line && a.has_state("showing")) panel.line = &a;
    } else if (a.role == "push button" && a.has_state("showing")) {
      panel.buttons.push_back(&a);
    }
  }
  return panel;
}

bool any_label_starts_with(const Screen& s, const std::string& start) {
  for (const auto& a : s)
    if (a.role == "label" && a.name.rfind(start, 0) == 0) return true;
  return false;
}

class ConnectingTest : public ProgramTest {
 protected:
  explicit ConnectingTest(Language language = Language::english, std::string theme = "")
      : ProgramTest({.language = language, .accessibility = true}),
        language_(language),
        theme_(std::move(theme)) {}

  void SetUp() override {
    ProgramTest::SetUp();
    if (!theme_.empty()) session().set_program_env("GTK_THEME", theme_);
  }

  Picture picture(Window w) {
    Picture p{x().geometry(w), {}};
    p.pixels = x().screen_pixels(p.area);
    return p;
  }

  // Waits until the screen shows the program's connecting panel for `server`, painted: its line is
  // drawn (not one blank colour) and its buttons are those named. The picture taken with it.
  bool wait_panel(Window w, const std::string& server, const std::vector<std::string>& buttons, Panel& panel,
                  Picture& shot) {
    const std::string line = panel_texts(language_).connecting_to(server);
    return wait_screen([&](const Screen& s) {
      panel = panel_on(s, line);
      if (!panel.line || panel.buttons.size() != buttons.size()) return false;
      for (std::size_t i = 0; i < buttons.size(); ++i)
        if (panel.buttons[i]->name != buttons[i]) return false;
      shot = picture(w);
      return shot.colours_in(extents(*panel.line)) > 1;
    });
  }

  Language language_;
  std::string theme_;
};

// After Connect on the setup page, a server that takes the connection and never answers: the screen
// changes from the setup page to the address being connected to and a Cancel button, and a click on
// that Cancel brings the setup page back, usable, with the new choice stored.
TEST_F(ConnectingTest, ConnectShowsTheAddressOnTheScreenAndCancelGoesBackToTheSetupPage) {
  FixtureServer server;
  server.page("/", choose_server_page());
  session().write_server_json(server.origin());
  FixtureServer silent;
  silent.page("/", page_with_script("await report('loaded', {href: location.href});"));
  silent.hold("/");
  const auto& texts = setup_texts(language_);
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return setup_page_shows(s, language_, server.origin()); }))
      << to_string(last_screen());

  replace_field_text(w, silent.origin());
  // The setup page as it is on the screen, with the address typed.
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return field_text(s) == silent.origin(); }));
  const Picture before = picture(w);
  key(w, "Return");
  ASSERT_TRUE(silent.wait_loads("/", 1)) << "the window did not connect to the typed server";

  Panel panel;
  Picture connecting;
  ASSERT_TRUE(wait_panel(w, silent.origin(), {panel_texts(language_).cancel}, panel, connecting))
      << "the screen did not say it was connecting to " << silent.origin() << ":\n"
      << to_string(last_screen());
  EXPECT_FALSE(same_pixels(before, connecting)) << "the screen did not change";

  click(*panel.buttons.front());
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    const auto* connect = find(s, "push button", texts.connect);
    return setup_page_shows(s, language_, silent.origin()) && connect && connect->has_state("enabled") &&
           !any_label_starts_with(s, panel_texts(language_).connecting);
  })) << "Cancel did not bring the setup page back:\n"
      << to_string(last_screen());
  EXPECT_TRUE(x().wait_until([&] { return !same_pixels(picture(w), connecting); }))
      << "the screen still shows the connecting state";
  EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + silent.origin() + "\"}");
  EXPECT_EQ(silent.loads("/"), 1u);
}

enum class Slow { answers_late, never_answers, trickles };

struct SlowCase {
  Slow server;
  Language language;
  std::string theme;
  // The window's background in that theme, which the panel shows around its line.
  unsigned long background;
};

void PrintTo(const SlowCase& c, std::ostream* os) {
  *os << (c.server == Slow::answers_late    ? "a server that answers late"
          : c.server == Slow::never_answers ? "a server that never answers"
                                            : "a server that trickles its page")
      << ", " << (c.language == Language::german ? "German" : "English") << ", theme '" << c.theme << "'";
}

std::string slow_name(const ::testing::TestParamInfo<SlowCase>& info) {
  const SlowCase& c = info.param;
  return std::string(c.server == Slow::answers_late    ? "AnswersLate"
                     : c.server == Slow::never_answers ? "NeverAnswers"
                                                       : "Trickles") +
         (c.language == Language::german ? "German" : "English") + (c.theme.empty() ? "" : "Dark");
}

class SlowServerAtStartTest : public ConnectingTest, public ::testing::WithParamInterface<SlowCase> {
 protected:
  SlowServerAtStartTest() : ConnectingTest(GetParam().language, GetParam().theme) {}
};

// From the moment the window appears it names the server it connects to, in the theme's colours,
// with the ways out; the buttons work, and a server that answers in the end is shown.
TEST_P(SlowServerAtStartTest, TheWindowSaysWhereItConnectsAndOffersTheWaysOut) {
  const SlowCase& c = GetParam();
  const auto& texts = panel_texts(c.language);
  FixtureServer slow;
  slow.page("/",
            page_with_script("await report('loaded', {href: location.href});", "<h1>The server's page</h1>"));
  slow.hold("/");
  TricklingServer trickling;
  const std::string origin = c.server == Slow::trickles ? trickling.origin() : slow.origin();
  session().write_server_json(origin);
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);

  Panel panel;
  Picture shot;
  ASSERT_TRUE(wait_panel(w, origin, {texts.try_again, texts.choose_server}, panel, shot))
      << "the window did not say where it connects:\n"
      << to_string(last_screen());
  const Geometry window = shot.area;
  EXPECT_EQ(shot.at(window.x + 2, window.y + 2), c.background)
      << std::hex << "the window's corner is 0x" << shot.at(window.x + 2, window.y + 2)
      << ", not the theme's 0x" << c.background;

  switch (c.server) {
    case Slow::answers_late: {
      slow.release("/");
      ASSERT_TRUE(slow.wait_report("loaded")) << "the server's page never loaded";
      EXPECT_TRUE(wait_screen([&](const Screen& s) {
        return shows(s, "The server's page") && !any_label_starts_with(s, texts.connecting);
      })) << "the server's page did not replace the connecting state:\n"
          << to_string(last_screen());
      EXPECT_TRUE(x().wait_until([&] { return picture(w).at(window.x + 2, window.y + 2) == 0xffffffUL; }))
          << "the server's white page is not on the screen";
      break;
    }
    case Slow::never_answers: {
      click(*panel.button(texts.try_again));
      ASSERT_TRUE(slow.wait_loads("/", 2)) << "Try again did not ask the server again";
      ASSERT_TRUE(wait_panel(w, origin, {texts.try_again, texts.choose_server}, panel, shot))
          << to_string(last_screen());
      // Escape is the way out too.
      key(w, "Escape");
      EXPECT_TRUE(wait_screen([&](const Screen& s) {
        return setup_page_shows(s, c.language, origin) && !any_label_starts_with(s, texts.connecting);
      })) << "Escape did not show the setup page:\n"
          << to_string(last_screen());
      break;
    }
    case Slow::trickles: {
      click(*panel.button(texts.choose_server));
      EXPECT_TRUE(wait_screen([&](const Screen& s) {
        return setup_page_shows(s, c.language, origin) && !any_label_starts_with(s, texts.connecting);
      })) << "Choose another server did not show the setup page:\n"
          << to_string(last_screen());
      break;
    }
  }
  EXPECT_TRUE(program().running());
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowServerAtStartTest,
                         ::testing::Values(SlowCase{Slow::answers_late, Language::english, "", 0xf6f5f4},
                                           SlowCase{Slow::never_answers, Language::english, "Adwaita:dark",
                                                    0x353535},
                                           SlowCase{Slow::trickles, Language::german, "", 0xf6f5f4}),
                         slow_name);

}  // namespace
}  // namespace qen::e2e
