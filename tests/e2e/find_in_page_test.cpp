// The find bar in the real program: Ctrl+F opens it over the view, typing searches, Enter and
// Shift+Enter go from match to match with the count shown, and Escape closes it and hands the
// keyboard back to the page; in English and German.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

// Three matches of "apple" in three paragraphs, in different case; the page reports which
// paragraph the selection (the current match) is in, and the keys it is given.
const char* k_text = R"(<p id="first">An apple a day.</p><p id="none">Nothing here.</p>
<p id="second">Apple pie.</p><p id="third">One more APPLE.</p>)";
const char* k_find_page = R"JS(
  document.addEventListener('selectionchange', () => {
    const s = getSelection();
    if (s.rangeCount && !s.isCollapsed) report('selected-' + s.anchorNode.parentElement.id, {});
  });
  // One report after the other, so that the report of a key says every earlier key was reported.
  document.addEventListener('keydown', (e) => report('key-' + e.key, {}));
  window.addEventListener('focus', () => report('focus', {}));
  await report('loaded', {});
)JS";

struct FindTexts {
  std::string field, nothing;
  std::string of;  // between the match and the count
};

class FindInPageTest : public ProgramTest, public ::testing::WithParamInterface<Language> {
 protected:
  FindInPageTest() : ProgramTest({.language = GetParam(), .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script(k_find_page, k_text));
    session().write_server_json(server_.origin());
  }
  const FindTexts& texts() const {
    static const FindTexts english{"Find in page", "Not found", " of "};
    static const FindTexts german{"Auf der Seite suchen", "Nicht gefunden", " von "};
    return GetParam() == Language::german ? german : english;
  }
  std::string count(int index, int total) const {
    return std::to_string(index) + texts().of + std::to_string(total);
  }
  bool field_focused(const Screen& s) const {
    const Accessible* field = find(s, "text", texts().field);
    if (!field) field = find(s, "entry", texts().field);
    return field && field->has_state("focused") && field->has_state("showing");
  }
  std::string labels() {
    std::string out;
    for (const auto& r : server_.reports()) out += r.value("label", "") + " ";
    return out;
  }
  std::size_t count_of(const std::string& label) {
    std::size_t n = 0;
    for (const auto& r : server_.reports()) n += r.value("label", "") == label;
    return n;
  }

  FixtureServer server_;
};

TEST_P(FindInPageTest, CountsMatchesStepsThroughThemAndGivesTheKeyboardBack) {
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  key(w, "ctrl+f");
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return field_focused(s); })) << "no focused find field:\n"
                                                                              << to_string(last_screen());

  type(w, "apple");
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, count(1, 3)); }))
      << to_string(last_screen());
  EXPECT_TRUE(server_.wait_report("selected-first"));

  struct Step {
    std::string keys;
    int index;
    std::string paragraph;
  };
  // Forwards, wrapping at the end, then backwards, wrapping at the start.
  const Step steps[] = {{"Return", 2, "second"},
                        {"Return", 3, "third"},
                        {"Return", 1, "first"},
                        {"shift+Return", 3, "third"},
                        {"shift+Return", 2, "second"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys + " to " + std::to_string(step.index));
    const std::size_t before = count_of("selected-" + step.paragraph);
    key(w, step.keys);
    EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, count(step.index, 3)); }))
        << to_string(last_screen());
    EXPECT_TRUE(server_.wait_report_count("selected-" + step.paragraph, before + 1))
        << "the page's selection is not at the match";
  }

  type(w, "s");
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, texts().nothing); }))
      << to_string(last_screen());
  // A new search starts at the top again.
  key(w, "BackSpace");
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, count(1, 3)); }))
      << to_string(last_screen());

  const std::size_t focused = count_of("focus");
  key(w, "Escape");
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    const Accessible* field = find(s, "text", texts().field);
    if (!field) field = find(s, "entry", texts().field);
    return !field || !field->has_state("showing");
  })) << "the find bar did not close:\n"
      << to_string(last_screen());
  EXPECT_TRUE(server_.wait_report_count("focus", focused + 1))
      << "the page did not get the focus back; it reported: " << labels();
  EXPECT_EQ(count_of("key-Escape"), 0u) << "the page saw the Escape that closed the bar";
  EXPECT_EQ(count_of("key-a"), 0u) << "the page saw what was typed into the find bar";
}

INSTANTIATE_TEST_SUITE_P(Languages, FindInPageTest, ::testing::Values(Language::english, Language::german),
                         [](const auto& param) {
                           return param.param == Language::german ? "German" : "English";
                         });

}  // namespace
}  // namespace qen::e2e
