/*
 * Builds one complete set of find bar texts per language and hands out the one that fits the
 * user's preferred languages.
 */
#include "platform/reader_texts.hpp"

namespace qen::platform {
namespace {

ReaderTexts make_english() {
  ReaderTexts t;
  t.find_placeholder = "Find in page";
  t.find_field = "Find in page";
  t.find_previous = "Previous match";
  t.find_next = "Next match";
  t.find_close = "Close the find bar";
  t.nothing_found = "Not found";
  return t;
}

ReaderTexts make_german() {
  ReaderTexts t;
  t.find_placeholder = "Auf der Seite suchen";
  t.find_field = "Auf der Seite suchen";
  t.find_previous = "Vorheriger Treffer";
  t.find_next = "Nächster Treffer";
  t.find_close = "Suchleiste schließen";
  t.nothing_found = "Nicht gefunden";
  // Selects the German wording in match_of; the English set leaves it false.
  t.german = true;
  return t;
}

}  // namespace

std::string ReaderTexts::match_of(unsigned index, unsigned count, bool more) const {
  // Index 3 and count 12 give "3 of 12" or "3 von 12", and with more set "3 of more than 12".
  const std::string of = german ? (more ? " von über " : " von ") : (more ? " of more than " : " of ");
  return std::to_string(index) + of + std::to_string(count);
}

const ReaderTexts& reader_texts(const std::vector<std::string>& languages) {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const ReaderTexts english = make_english();
  static const ReaderTexts german = make_german();
  return prefers_german(languages) ? german : english;
}

}  // namespace qen::platform
