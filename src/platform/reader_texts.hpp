#pragma once
// What the reader's own controls say (the find bar, the print and file dialogs' titles), in the
// user's language by the setup page's rule. No toolkit here, so the texts can be tested alone.

#include <string>
#include <vector>

#include "platform/languages.hpp"

namespace qen::platform {

struct ReaderTexts {
  std::string find_placeholder;  // the find bar's empty field
  std::string find_field;        // its accessible name
  std::string find_previous, find_next, find_close;
  std::string nothing_found;
  // A link's context menu.
  std::string open_link, open_link_in_browser, open_link_in_mail, copy_link;
  // "3 of 12"; `more` when the page has more matches than were counted.
  std::string match_of(unsigned index, unsigned count, bool more) const;
  bool german = false;
};

const ReaderTexts& reader_texts(const std::vector<std::string>& languages);

}  // namespace qen::platform
