/*
 * Builds one English and one German set of texts and hands out the one that fits the user's
 * languages. Fixed labels are plain fields; sentences around a number or server name are composed
 * on demand, worded by the set's `german` flag. A new label must be filled in both builders, or it
 * stays empty in one language.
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
  t.try_again = "Try again";
  t.choose_server = "Choose another server";
  t.cancel = "Cancel";
  t.open_link = "Open Link";
  t.open_link_in_browser = "Open Link in Browser";
  t.open_link_in_mail = "Open Link in Mail Program";
  t.copy_link = "Copy Link";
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
  t.try_again = "Erneut versuchen";
  t.choose_server = "Anderen Server wählen";
  t.cancel = "Abbrechen";
  t.open_link = "Link öffnen";
  t.open_link_in_browser = "Link im Browser öffnen";
  t.open_link_in_mail = "Link im E-Mail-Programm öffnen";
  t.copy_link = "Link kopieren";
  // Without this, match_of and connecting_to would answer in English beside German labels.
  t.german = true;
  return t;
}

}  // namespace

// `more` changes only the words, never the count: 3, 100, true gives "3 of more than 100", or "3
// von über 100".
std::string ReaderTexts::match_of(unsigned index, unsigned count, bool more) const {
  const std::string of = german ? (more ? " von über " : " von ") : (more ? " of more than " : " of ");
  return std::to_string(index) + of + std::to_string(count);
}

std::string ReaderTexts::connecting_to(const std::string& server) const {
  return german ? "Verbindung zu " + server + " wird hergestellt \u2026"
                : "Connecting to " + server + " \u2026";
}

const ReaderTexts& reader_texts(const std::vector<std::string>& languages) {
  // Both sets are built once, on the first call, and last until the program exits, so callers may
  // keep the reference.
  static const ReaderTexts english = make_english();
  static const ReaderTexts german = make_german();
  return prefers_german(languages) ? german : english;
}

}  // namespace qen::platform
