/*
 * Checks that the reader's texts are German only when the first preferred language is, and that
 * match counts are worded in both languages.
 */
#include "platform/reader_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qen::platform {
namespace {

TEST(ReaderTexts, GermanOnlyWhenTheFirstLanguageIsGerman) {
  struct Case {
    std::vector<std::string> languages;
    bool german;
  };
  // The part before the hyphen must be exactly "de", in either case: "d" is too short and "dsb" is
  // another language. An empty list means English.
  const std::vector<Case> cases = {
      {{"de-AT", "en-US"}, true},
      {{"DE"}, true},
      {{"de"}, true},
      {{"en-US", "de-DE"}, false},
      {{}, false},
      {{"d"}, false},
      {{"dsb"}, false},
      {{"en-US"}, false},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& l : c.languages) joined += l + ",";
    EXPECT_EQ(prefers_german(c.languages), c.german) << joined;
    EXPECT_EQ(reader_texts(c.languages).german, c.german) << joined;
  }
}

TEST(ReaderTexts, MatchCountsInBothLanguages) {
  const ReaderTexts& english = reader_texts({"en-US"});
  const ReaderTexts& german = reader_texts({"de-DE"});
  EXPECT_EQ(english.match_of(3, 12, false), "3 of 12");
  EXPECT_EQ(german.match_of(3, 12, false), "3 von 12");
  // With the last argument true the total is only a lower bound, and the text says so.
  EXPECT_EQ(english.match_of(1, 1000, true), "1 of more than 1000");
  EXPECT_EQ(german.match_of(1, 1000, true), "1 von über 1000");
  EXPECT_NE(english.nothing_found, german.nothing_found);
}

}  // namespace
}  // namespace qen::platform
