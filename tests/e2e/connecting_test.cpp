// What the screen shows while the window connects to a server: after Connect on the setup page, and
// at start with a server that answers late, never, or trickles its page in. The engine paints
// nothing new of the view meanwhile, so these tests read the screen's pixels as well as the
// accessibility tree (which shows the documents whether or not they reach the screen), and click
// where a user would.

#include <gtest/gtest.h>

#include <set>

#include "e2e_closed_port.hpp"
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

  // The program with a time-out long beyond any test, so a server that never answers keeps the
  // connecting state on the screen until the test has seen what it looks for.
  Window start_window() { return start_and_wait_window("qen-e2e-patient"); }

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
  Window w = start_window();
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
  Window w = start_window();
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

// The built-in pages and the connecting state at the window's sizes a user can choose, from its
// minimum up: every text inside the window's width (nothing cut at its edge), and every button
// reached with Tab, each on the screen when it has the focus.
enum class Shown { setup_page, error_page, connecting };

struct SizeCase {
  Shown shown;
  Language language;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << (c.shown == Shown::setup_page   ? "the setup page"
          : c.shown == Shown::error_page ? "the error page"
                                         : "the connecting state")
      << ", " << (c.language == Language::german ? "German" : "English");
}

class SizesTest : public ConnectingTest, public ::testing::WithParamInterface<SizeCase> {
 protected:
  SizesTest() : ConnectingTest(GetParam().language) {}
};

bool inside(const Accessible& a, const Geometry& window) {
  return a.x >= window.x && a.x + a.width <= window.x + window.width;
}

bool on_screen(const Accessible& a, const Geometry& window) {
  return inside(a, window) && a.y >= window.y && a.y + a.height <= window.y + window.height;
}

// The accessibles that show text to the user, in the window.
std::vector<const Accessible*> texts_shown(const Screen& s) {
  static const std::set<std::string> roles{"label",  "push button", "heading",    "paragraph", "entry",
                                           "static", "text",        "status bar", "section"};
  std::vector<const Accessible*> out;
  for (const auto& a : s)
    if (roles.count(a.role) && a.has_state("showing") && a.width > 0 && (!a.name.empty() || !a.text.empty()))
      out.push_back(&a);
  return out;
}

const Accessible* focused(const Screen& s) {
  for (const auto& a : s)
    if ((a.role == "push button" || a.role == "entry") && a.has_state("focused")) return &a;
  return nullptr;
}

// What has the keyboard, as "role name place", or "none".
std::string focus_of(const Screen& s) {
  const Accessible* a = focused(s);
  if (!a) return "none";
  return a->role + " '" + a->name + "' " + std::to_string(a->x) + "," + std::to_string(a->y);
}

TEST_P(SizesTest, NoTextIsCutAndTabReachesEveryButton) {
  const SizeCase& c = GetParam();
  const auto& setup = setup_texts(c.language);
  const auto& error = error_texts(c.language);
  const auto& panel = panel_texts(c.language);
  FixtureServer server;
  ClosedPort closed;
  std::string origin = server.origin();
  std::vector<std::string> buttons;
  std::function<bool(const Screen&)> shows_it;
  switch (c.shown) {
    case Shown::setup_page:
      server.page("/", choose_server_page());
      buttons = {setup.connect, setup.use_default, setup.cancel};
      shows_it = [&](const Screen& s) { return setup_page_shows(s, c.language, origin); };
      break;
    case Shown::error_page:
      origin = closed.origin();
      buttons = {error.try_again, error.choose_server};
      shows_it = [&](const Screen& s) {
        return error_page_shows(s, c.language, origin + "/", error.refused);
      };
      break;
    case Shown::connecting:
      server.hold("/");
      buttons = {panel.try_again, panel.choose_server};
      shows_it = [&](const Screen& s) { return panel_on(s, panel.connecting_to(origin)).line != nullptr; };
      break;
  }
  session().write_server_json(origin);
  Window w = start_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_screen(shows_it)) << to_string(last_screen());
  const Geometry start = x().geometry(w);

  for (const auto& [width, height] : {std::pair{400, 560}, std::pair{800, 600}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    // A server that never answers would end on the error page in time: trying again keeps it.
    if (c.shown == Shown::connecting) {
      ASSERT_TRUE(
          wait_screen([&](const Screen& s) { return panel_on(s, panel.connecting_to(origin)).line; }));
      click(*panel_on(last_screen(), panel.connecting_to(origin)).button(panel.try_again));
    }
    const Geometry size{width == 1920 ? 0 : start.x, height == 1080 ? 0 : start.y, width, height};
    x().move_resize(w, size);
    ASSERT_TRUE(x().wait_until([&] { return x().geometry(w) == size; })) << to_string(x().geometry(w));
    // Laid out anew for the size: every text in the window's width.
    EXPECT_TRUE(wait_screen([&](const Screen& s) {
      if (!shows_it(s)) return false;
      for (const auto* a : texts_shown(s))
        if (!inside(*a, size) || (c.shown == Shown::connecting && !on_screen(*a, size))) return false;
      return true;
    })) << "a text is cut at the window's edge "
        << to_string(size) << ":\n"
        << to_string(last_screen());

    // The order of the focus does not change with the size; the smallest is where a focused button
    // is likeliest off the screen.
    if (width != 400) continue;
    std::set<std::string> reached;
    std::string before = focus_of(last_screen());
    for (std::size_t i = 0; i < 2 * buttons.size() + 4 && reached.size() < buttons.size(); ++i) {
      key(w, "Tab");
      // The focus moves on: to a button or the field, or out of the page before it comes round.
      ASSERT_TRUE(wait_screen([&](const Screen& s) { return focus_of(s) != before; }))
          << "Tab did not move the focus from " << before << ":\n"
          << to_string(last_screen());
      before = focus_of(last_screen());
      const Accessible* now = focused(last_screen());
      if (!now || now->role != "push button") continue;
      EXPECT_TRUE(on_screen(*now, size)) << "'" << now->name << "' has the focus off the screen:\n"
                                         << to_string(last_screen());
      reached.insert(now->name);
    }
    for (const auto& b : buttons) EXPECT_TRUE(reached.count(b)) << "Tab never reached '" << b << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SizesTest,
                         ::testing::Values(SizeCase{Shown::setup_page, Language::german},
                                           SizeCase{Shown::error_page, Language::german},
                                           SizeCase{Shown::connecting, Language::german},
                                           SizeCase{Shown::connecting, Language::english}),
                         [](const auto& param) {
                           const SizeCase& c = param.param;
                           return std::string(c.shown == Shown::setup_page   ? "SetupPage"
                                              : c.shown == Shown::error_page ? "ErrorPage"
                                                                             : "Connecting") +
                                  (c.language == Language::german ? "German" : "English");
                         });

}  // namespace
}  // namespace qen::e2e
