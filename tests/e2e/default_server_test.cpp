// The program on its built-in default server: the test build qen-e2e has a loopback default on a
// fixed port, so these tests hold a lock on that port and run one at a time.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

// Starts the qen-e2e program with no server.json, an unusable one or one naming another server,
// then checks where the view went and what is left on disk. A page is registered and any setting
// written before start_and_wait_window, because the program loads its first page on its own. Page
// reports tell which origin was loaded, and load counts tell a real navigation from a mere change
// in the setup page's field. Tests that look at or press widgets build on DefaultButtonTest, which
// turns accessibility on.
constexpr std::uint16_t k_default_port = QEN_E2E_DEFAULT_PORT;

class DefaultServerTest : public ProgramTest {
 protected:
  // The base is built before default_server_ and destroyed after it, so the session outlives the
  // server. The port is fixed because the program knows this address without being told, unlike
  // the servers that tests reach through server.json.
  explicit DefaultServerTest(bool accessibility = false) : ProgramTest({.accessibility = accessibility}) {}
  FixtureServer default_server_{k_default_port};
};

TEST_F(DefaultServerTest, FirstStartOpensTheDefaultServerAtTheInitialSize) {
  default_server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  auto loaded = default_server_.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the default server's page never reported";
  EXPECT_EQ(loaded->value("href", ""), default_server_.origin() + "/");
  EXPECT_EQ(x().title(w), "QEN");
  Geometry g = x().geometry(w);
  EXPECT_EQ(g.width, 1280) << to_string(g);
  EXPECT_EQ(g.height, 840) << to_string(g);
  // Checked after the page has reported, so a setting written during start would be there by now.
  EXPECT_FALSE(read_file_if_exists(session().server_json())) << "a first start wrote server.json";
}

TEST_F(DefaultServerTest, UnusableSettingFallsBackToTheDefaultServer) {
  default_server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
  std::filesystem::create_directories(session().app_data_dir());
  // The JSON stops after the colon and cannot be parsed. The folder must exist first, since a
  // stream does not create it, and the temporary stream closes at the end of the statement, so the
  // text is on disk before the program starts.
  std::ofstream(session().server_json()) << "{\"url\":";
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  auto loaded = default_server_.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the default server's page never reported";
  EXPECT_EQ(loaded->value("href", ""), default_server_.origin() + "/");
}

class DefaultButtonTest : public DefaultServerTest {
 protected:
  DefaultButtonTest() : DefaultServerTest(true) {}
};

TEST_F(DefaultButtonTest, FromAnotherServerItReturnsToTheDefault) {
  FixtureServer chosen;
  chosen.page("/", choose_server_page());
  default_server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
  session().write_server_json(chosen.origin());
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  const auto& texts = setup_texts(Language::english);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    // The predicate also runs on screens where the button is not there yet, so the pointer is
    // tested before its state is read.
    const auto* b = find(s, "push button", texts.use_default);
    return setup_page_shows(s, Language::english, chosen.origin()) && b && b->has_state("enabled");
  })) << "the setup page with an enabled default button did not appear:\n"
      << to_string(last_screen());
  ASSERT_TRUE(press(texts.use_default));
  auto loaded = default_server_.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the view did not go to the default server";
  EXPECT_EQ(loaded->value("href", ""), default_server_.origin() + "/");
  // The default server's report comes first, so the press has taken full effect when the file is
  // looked for.
  EXPECT_FALSE(read_file_if_exists(session().server_json())) << "server.json was not removed";
}

TEST_F(DefaultButtonTest, OnTheDefaultServerItOnlyRestoresTheDefaultAddress) {
  default_server_.page("/", choose_server_page());
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  const auto& texts = setup_texts(Language::english);
  // The field shows the default server in the form the page shows origins in (a plain-http
  // origin whole), so the button starts disabled.
  const std::string shown = default_server_.origin();
  // Returns a pointer into the given screen, or null, so callers test it first and use it only
  // while that screen lives.
  auto button = [&](const Screen& s) { return find(s, "push button", texts.use_default); };
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return setup_page_shows(s, Language::english, shown) && button(s) && !button(s)->has_state("enabled");
  })) << "expected the default address in the field and the default button disabled:\n"
      << to_string(last_screen());

  // No Return follows: the text alone must enable the button, without being submitted.
  replace_field_text(w, "docs.example.org");
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return field_text(s) == "docs.example.org" && button(s) && button(s)->has_state("enabled");
  })) << "other text did not enable the default button:\n"
      << to_string(last_screen());

  ASSERT_TRUE(press(texts.use_default));
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    return field_text(s) == shown && button(s) && !button(s)->has_state("enabled");
  })) << "expected the field to read "
      << shown << " and the button disabled:\n"
      << to_string(last_screen());
  // The single load is the one at start; a navigation by the button would make it two.
  EXPECT_EQ(default_server_.loads("/"), 1u) << "the default button navigated";
  EXPECT_FALSE(read_file_if_exists(session().server_json()));
}

TEST_F(DefaultButtonTest, TypingTheDefaultAddressRemovesTheSetting) {
  FixtureServer chosen;
  chosen.page("/", choose_server_page());
  default_server_.page("/", page_with_script("await report('loaded', {href: location.href});"));
  session().write_server_json(chosen.origin());
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return setup_page_shows(s, Language::english, chosen.origin());
  })) << to_string(last_screen());
  // Another spelling of the same origin: the address rule decides, not the text.
  replace_field_text(w, "HTTP://127.0.0.1:" + std::to_string(k_default_port) + "/");
  // The typed text differs from the origin in the case of its scheme and in the trailing slash, so
  // a plain string comparison would treat it as another server and leave a server.json behind.
  key(w, "Return");
  auto loaded = default_server_.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the view did not go to the default server:\n" << to_string(screen());
  EXPECT_EQ(loaded->value("href", ""), default_server_.origin() + "/");
  EXPECT_FALSE(read_file_if_exists(session().server_json())) << "the default origin was written, not removed";
}

TEST_F(DefaultButtonTest, SettingThatCannotBeWrittenShowsTheFailedMessage) {
  // A folder where server.json belongs reads as no setting and cannot be written over.
  std::filesystem::create_directories(session().server_json());
  default_server_.page("/", choose_server_page());
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  const auto& texts = setup_texts(Language::english);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return setup_page_shows(s, Language::english, default_server_.origin());
  })) << to_string(last_screen());
  replace_field_text(w, "docs.example.org");
  key(w, "Return");
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, texts.failed); }))
      << "expected '" << texts.failed << "':\n"
      << to_string(last_screen());
  EXPECT_EQ(field_text(last_screen()), "docs.example.org");
  // The folder must survive the attempt: a failed write neither removes nor replaces what stood in
  // its place.
  EXPECT_TRUE(std::filesystem::is_directory(session().server_json()));
  EXPECT_EQ(default_server_.loads("/"), 1u) << "a failed setting navigated the view";
}

}  // namespace
}  // namespace qen::e2e
