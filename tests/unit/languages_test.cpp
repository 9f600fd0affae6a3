/*
 * Checks how the user's languages are worked out and used. Locale names from the system become
 * language tags, the first tag decides whether German is preferred, and the tags pick spelling
 * dictionaries from those installed. Each step is a function from lists to a result and is tested
 * by a table, with order of preference kept throughout.
 */
#include "platform/languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qen::platform {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

TEST(Languages, GermanOnlyWhenTheFirstTagBeginsWithDeInAnyCase) {
  // Only the first tag counts, so German in second place gives false. "dsb" and "d" show that the
  // language part has to be exactly "de", not merely something similar.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"de-AT", "en-US"}, true},
      {{"de-CH"}, true},
      {{"DE"}, true},
      {{"DE-de"}, true},
      {{"de"}, true},
      {{"en-US", "de-DE"}, false},
      {{"fr-FR"}, false},
      {{}, false},
      {{"d"}, false},
      {{""}, false},
      {{"dsb"}, false},
  };
  for (const auto& [languages, german] : cases)
    EXPECT_EQ(prefers_german(languages), german) << joined(languages);
}

TEST(Languages, TagsFromLocaleNames) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> tags;
  };
  // Encoding and modifier are cut off, the underscore becomes a hyphen, and repeats are dropped.
  // In the first case the two de_AT names give one de-AT, the two de names one de, and C gives
  // en-US.
  const std::vector<Case> cases = {
      // What g_get_language_names gives for LANG=de_AT.UTF-8.
      {{"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"}, {"de-AT", "de", "en-US"}},
      {{"de_AT@euro"}, {"de-AT"}},
      {{"de_AT.UTF-8@euro", "de_AT@euro", "de_AT", "de@euro", "de", "C"}, {"de-AT", "de", "en-US"}},
      {{"C"}, {"en-US"}},
      {{"POSIX"}, {"en-US"}},
      {{"C.UTF-8", "C"}, {"en-US"}},
      {{"en_US", "C"}, {"en-US"}},  // the C fallback adds nothing new
      // LANGUAGE=fr:de_CH keeps the user's order.
      {{"fr", "de_CH", "de", "C"}, {"fr", "de-CH", "de", "en-US"}},
      {{"es_419.UTF-8", "es"}, {"es-419", "es"}},
      {{"DE_at"}, {"de-AT"}},
      {{"ast_ES", "ast"}, {"ast-ES", "ast"}},
      // Nothing that is no language: empty, wildcard, a lone letter, a bad territory.
      {{"", "*", "d", "de_", "de_A", "de_ATX", "d3"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_tags_from(c.names), c.tags) << "names: " << joined(c.names);
  }
}

}  // namespace
}  // namespace qen::platform

namespace qen::platform {
namespace {

TEST(Languages, SpellingDictionariesForThePreferredLanguages) {
  struct Case {
    std::vector<std::string> tags, installed, chosen;
  };
  // An exact match wins, then another dictionary of the same language: de-AT takes de_DE if it is
  // there, else de_BE even when de_LU is listed first. Two tags that lead to the same dictionary,
  // such as de-AT and de, yield it once. A language with no dictionary is skipped, and dsb_DE does
  // not count as German.
  const std::vector<Case> cases = {
      {{"de-AT", "de", "en-US"}, {"en_US", "de_DE"}, {"de_DE", "en_US"}},
      {{"de-DE", "en-US"}, {"de_AT", "de_DE", "en_US"}, {"de_DE", "en_US"}},
      {{"en-GB"}, {"en_US", "en_GB"}, {"en_GB"}},
      {{"en-AU"}, {"en_US", "en_GB"}, {"en_GB"}},
      {{"fr-FR", "en-US"}, {"en_US", "de_DE"}, {"en_US"}},
      {{"de"}, {"de", "de_DE"}, {"de"}},
      {{"de-CH"}, {"dsb_DE", "de_CH"}, {"de_CH"}},
      {{"de-AT"}, {"dsb_DE"}, {}},
      {{"de-AT"}, {"de_LU", "de_DE", "de_BE"}, {"de_DE"}},
      {{"de-AT"}, {"de_LU", "de_BE"}, {"de_BE"}},
      {{"en-US"}, {}, {}},
  };
  for (const auto& c : cases) {
    // Comparing joined texts makes the order of the dictionaries count, not only their presence.
    EXPECT_EQ(joined(spelling_dictionaries(c.tags, c.installed)), joined(c.chosen))
        << joined(c.tags) << " from " << joined(c.installed);
  }
}

}  // namespace
}  // namespace qen::platform
