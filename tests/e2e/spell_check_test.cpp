// Spell checking in the real program: a word misspelt in a text field is marked in the user's
// language, and the context menu offers the dictionary's suggestions (German and English, from
// Debian's hunspell dictionaries).

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

const char* k_field = R"HTML(<textarea id="text" style="position:fixed;left:0;top:0;width:400px;height:100px;
  font-size:20px" autofocus></textarea>)HTML";

struct SpellCase {
  Language language;
  std::string typed;       // a misspelt word and a space, so the engine checks it
  std::string suggestion;  // what the dictionary suggests for it
};

class SpellCheckTest : public ProgramTest, public ::testing::WithParamInterface<SpellCase> {
 protected:
  SpellCheckTest() : ProgramTest({.language = GetParam().language, .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script(R"JS(
      const field = document.getElementById('text');
      field.addEventListener('input', () => report('typed', {value: field.value}));
      field.focus();
      await report('loaded', {});
    )JS",
                                       k_field));
    session().write_server_json(server_.origin());
  }
  FixtureServer server_;
};

TEST_P(SpellCheckTest, TheContextMenuOffersTheDictionarysSuggestion) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  type(w, GetParam().typed);
  EXPECT_TRUE(x().wait_until([&] {
    for (const auto& r : server_.reports())
      if (r.value("label", "") == "typed" && r.value("value", "") == GetParam().typed) return true;
    return false;
  })) << "the field did not get the word";
  // A right click on the word, at the field's start.
  click(w, 20, 14, 3);
  const std::string suggestion = GetParam().suggestion;
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return find(s, "menu item", suggestion) != nullptr; }))
      << "no suggestion '" << suggestion << "' in the context menu:\n"
      << to_string(last_screen());
}

INSTANTIATE_TEST_SUITE_P(Languages, SpellCheckTest,
                         ::testing::Values(SpellCase{Language::english, "windw ", "window"},
                                           SpellCase{Language::german, "Fenstr ", "Fenster"}),
                         [](const auto& param) {
                           return param.param.language == Language::german ? "German" : "English";
                         });

}  // namespace
}  // namespace qen::e2e
