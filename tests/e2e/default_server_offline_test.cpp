// The first start while the default server cannot be reached: the error page leads to the setup
// page, and from there to a server that works, which is kept.

#include <gtest/gtest.h>

#include "e2e_closed_port.hpp"
#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

constexpr std::uint16_t k_default_port = QEN_E2E_DEFAULT_PORT;

class DefaultServerOfflineTest : public ProgramTest {
 protected:
  DefaultServerOfflineTest() : ProgramTest({.language = Language::english, .accessibility = true}) {}
  // Nothing listens on the default server's port for the length of the test.
  ClosedPort default_server_{k_default_port};
};

TEST_F(DefaultServerOfflineTest, TheErrorPageLeadsToAServerThatWorks) {
  FixtureServer working;
  working.page("/", page_with_script("await report('loaded', {href: location.href});"));
  Window w = start_and_wait_window("qen-e2e");
  ASSERT_NE(w, 0u);
  const std::string default_origin = default_server_.origin();
  const auto& texts = error_texts(Language::english);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return error_page_shows(s, Language::english, default_origin + "/",
                            error_texts(Language::english).refused) &&
           shows(s, "Could not connect to 127.0.0.1: Connection refused");
  })) << "expected the error page for the default server:\n"
      << to_string(last_screen());

  ASSERT_TRUE(press(texts.choose_server)) << to_string(screen());
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return setup_page_shows(s, Language::english, default_origin);
  })) << "the setup page did not show the default server:\n"
      << to_string(last_screen());
  replace_field_text(w, working.origin());
  key(w, "Return");
  auto loaded = working.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the view did not go to the chosen server:\n" << to_string(screen());
  EXPECT_EQ(loaded->value("href", ""), working.origin() + "/");
  EXPECT_EQ(read_file_if_exists(session().server_json()), "{\"url\":\"" + working.origin() + "\"}");
}

}  // namespace
}  // namespace qen::e2e
