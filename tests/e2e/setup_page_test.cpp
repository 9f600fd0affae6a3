// The built-in setup page in the real program: reached by the server's choose_server, driven with
// the keyboard and read back through accessibility, in German and English.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

class SetupPageTest : public ProgramTest {
 protected:
  explicit SetupPageTest(Language language = Language::english)
      : ProgramTest({.language = language, .accessibility = true}), language_(language) {}

  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", choose_server_page());
    session().write_server_json(server_.origin());
  }

  // Starts the program and waits for the setup page, filled in from server_info with the current
  // (plain-http loopback, so shown whole) origin.
  Window open_setup_page() {
    Window w = start_and_wait_window();
    if (!w) return 0;
    EXPECT_TRUE(server_.wait_report("loaded")) << "the server's page never loaded";
    EXPECT_TRUE(wait_screen([&](const Screen& s) {
      return setup_page_shows(s, language_, server_.origin());
    })) << "the setup page did not appear filled in:\n"
        << to_string(last_screen());
    return w;
  }

  std::string setting() { return read_file_if_exists(session().server_json()).value_or("<none>"); }

  Language language_;
  FixtureServer server_;
};

TEST_F(SetupPageTest, TypedAddressConnectsAndIsStored) {
  FixtureServer next;
  next.page("/", page_with_script(R"JS(
    await report('loaded', {href: location.href});
    await listen('listen', 'browser-sign-in');
    await call('server_info', 'server_info', {});
  )JS"));
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);
  // Before it left, the server's page had its own permissions and not the setup page's.
  auto listened = server_.wait_report("listen");
  ASSERT_TRUE(listened);
  EXPECT_TRUE(listened->value("ok", false)) << listened->dump();

  replace_field_text(w, next.origin());
  key(w, "Return");

  auto loaded = next.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the view did not go to the typed server; screen:\n" << to_string(screen());
  EXPECT_EQ(loaded->value("href", ""), next.origin() + "/");
  EXPECT_EQ(setting(), "{\"url\":\"" + next.origin() + "\"}");
  // The new server's pages have their permissions at once.
  auto next_listen = next.wait_report("listen");
  ASSERT_TRUE(next_listen);
  EXPECT_TRUE(next_listen->value("ok", false)) << next_listen->dump();
  auto info = next.wait_report("server_info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->value("error", "").rfind("not allowed: ", 0), 0u) << info->dump();
}

// A server that takes the connection and never answers: the page says that it is connecting and
// where to, and Cancel stops the load and shows the setup page afresh, usable, with the setting as
// chosen. The load is over: when the server answers after all, nothing comes of it, and the next
// server the user connects to is shown.
TEST_F(SetupPageTest, ConnectingToAServerThatNeverAnswersCanBeCancelled) {
  FixtureServer silent;
  silent.page("/", page_with_script("await report('loaded', {href: location.href});"));
  silent.hold("/");
  const auto& texts = setup_texts(language_);
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);

  replace_field_text(w, silent.origin());
  key(w, "Return");
  ASSERT_TRUE(silent.wait_loads("/", 1)) << "the window did not connect to the typed server";
  const std::string connecting = "Connecting to " + silent.origin() + " \u2026";
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    const auto* connect = find(s, "push button", texts.connect);
    const auto* cancel = find(s, "push button", texts.cancel);
    return shows(s, connecting) && connect && !connect->has_state("enabled") && cancel &&
           cancel->has_state("enabled");
  })) << "the page did not say it was connecting:\n"
      << to_string(last_screen());

  ASSERT_TRUE(press(texts.cancel));
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    const auto* connect = find(s, "push button", texts.connect);
    return setup_page_shows(s, language_, silent.origin()) && !shows(s, connecting) && connect &&
           connect->has_state("enabled");
  })) << "Cancel did not bring the setup page back:\n"
      << to_string(last_screen());
  EXPECT_EQ(setting(), "{\"url\":\"" + silent.origin() + "\"}");

  // Answered now, a load still in flight would show the page at once; the cancelled one does not.
  silent.release("/");
  replace_field_text(w, server_.origin());
  key(w, "Return");
  ASSERT_TRUE(server_.wait_report_count("loaded", 2)) << "the next server was not shown:\n"
                                                      << to_string(screen());
  EXPECT_EQ(silent.loads("/"), 1u);
  EXPECT_FALSE(silent.wait_report("loaded", std::chrono::milliseconds(0))) << "the cancelled load went on";
}

// Going back to the setup page from the server it connected to brings it back from the engine's
// page cache, busy state and all: it must be usable again, not frozen with every button disabled.
TEST_F(SetupPageTest, TheSetupPageIsUsableAgainWhenTheUserGoesBackToIt) {
  FixtureServer next;
  next.page("/", page_with_script(R"JS(
    await report('loaded', {href: location.href});
    history.back();
  )JS"));
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);
  replace_field_text(w, next.origin());
  key(w, "Return");
  ASSERT_TRUE(next.wait_report("loaded")) << "the view did not go to the typed server";
  const auto& texts = setup_texts(language_);
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    const auto* connect = find(s, "push button", texts.connect);
    const auto* cancel = find(s, "push button", texts.cancel);
    return connect && connect->has_state("enabled") && cancel && cancel->has_state("enabled");
  })) << "the setup page came back frozen:\n"
      << to_string(last_screen());
}

// The field has the focus on load, so a user can type at once without clicking into the page first.
TEST_F(SetupPageTest, KeysReachTheFocusedFieldWithoutAClick) {
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);
  key(w, "ctrl+a");
  type(w, "docs.example.org");
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return field_text(s) == "docs.example.org"; }))
      << "typing did not reach the field:\n"
      << to_string(last_screen());
}

TEST_F(SetupPageTest, CancelGoesBackWithoutChangingTheSetting) {
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);
  const std::string before = setting();
  ASSERT_TRUE(press(setup_texts(language_).cancel)) << to_string(screen());
  EXPECT_TRUE(server_.wait_loads("/", 2)) << "Cancel did not return to the server";
  EXPECT_EQ(setting(), before);
}

// The button or field that has the keyboard, by its name ("<none>" when none has).
std::string focused_control(const Screen& s) {
  for (const auto& a : s)
    if ((a.role == "push button" || a.role == "entry") && a.has_state("focused")) return a.name;
  return "<none>";
}

// Without a pointer: the field has the keyboard at once, Tab walks the controls in the order they
// are read, Return presses the one that has the keyboard, and Escape cancels.
TEST_F(SetupPageTest, TheKeyboardAloneWalksThePageAndLeavesIt) {
  const SetupTexts& t = setup_texts(language_);
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    const Accessible* f = field(s);
    return f && f->has_state("focused");
  })) << "the address field does not have the keyboard:\n"
      << to_string(last_screen());
  for (const std::string& next : {t.connect, t.use_default, t.cancel}) {
    key(w, "Tab");
    ASSERT_TRUE(wait_screen([&](const Screen& s) { return focused_control(s) == next; }))
        << "Tab did not move on to '" << next << "':\n"
        << to_string(last_screen());
  }
  key(w, "shift+Tab");
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return focused_control(s) == t.use_default; }))
      << "Shift+Tab did not go back:\n"
      << to_string(last_screen());
  key(w, "Tab");
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return focused_control(s) == t.cancel; }));
  const std::string before = setting();
  key(w, "Return");
  ASSERT_TRUE(server_.wait_loads("/", 2)) << "Return on Cancel did not go back to the server";

  // The server's page asks for the setup page again (the one left may still be on the screen
  // until the server's page has run); this time Escape leaves it.
  ASSERT_TRUE(server_.wait_report("loaded")) << "the server's page did not run again";
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return setup_page_shows(s, language_, server_.origin()); }))
      << to_string(last_screen());
  key(w, "Escape");
  EXPECT_TRUE(server_.wait_loads("/", 3)) << "Escape did not go back to the server";
  EXPECT_EQ(setting(), before);
}

struct MessageCase {
  Language language;
  std::string typed;
  bool insecure;  // otherwise invalid
};

void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << (c.language == Language::german ? "German" : "English") << ", typed '" << c.typed << "', expecting "
      << (c.insecure ? "insecure" : "invalid");
}

std::string case_name(const ::testing::TestParamInfo<MessageCase>& info) {
  std::string name = info.param.language == Language::german ? "German" : "English";
  name += info.param.insecure ? "Insecure" : "Invalid";
  return name + std::to_string(info.index);
}

class SetupPageMessageTest : public SetupPageTest, public ::testing::WithParamInterface<MessageCase> {
 protected:
  SetupPageMessageTest() : SetupPageTest(GetParam().language) {}
};

TEST_P(SetupPageMessageTest, RefusedAddressShowsItsMessageAndKeepsTheText) {
  const MessageCase& c = GetParam();
  const auto& texts = setup_texts(c.language);
  const std::string message = c.insecure ? texts.insecure : texts.invalid;
  Window w = open_setup_page();
  ASSERT_NE(w, 0u);
  const std::string before = setting();
  replace_field_text(w, c.typed);
  key(w, "Return");
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, message); }))
      << "typed '" << c.typed << "', expected the message '" << message << "'; screen:\n"
      << to_string(last_screen());
  EXPECT_EQ(field_text(last_screen()), c.typed) << "the field lost what was typed";
  const auto* connect = find(last_screen(), "push button", texts.connect);
  ASSERT_TRUE(connect);
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    const auto* b = find(s, "push button", texts.connect);
    return b && b->has_state("enabled");
  })) << "the buttons stay disabled after a refusal:\n"
      << to_string(last_screen());
  EXPECT_EQ(setting(), before);
  EXPECT_EQ(server_.loads("/"), 1u) << "a refused address navigated the view";
}

INSTANTIATE_TEST_SUITE_P(Messages, SetupPageMessageTest,
                         ::testing::Values(MessageCase{Language::german, "http://example.org", true},
                                           MessageCase{Language::german, "https://", false},
                                           MessageCase{Language::english, "ftp://example.org", true},
                                           MessageCase{Language::english, "https://", false}),
                         case_name);

}  // namespace
}  // namespace qen::e2e
