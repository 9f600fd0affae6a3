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
  // What the window says while it connects to a server (the setup page's words for it), and the
  // ways out: load the address again, or go to the setup page (Cancel, when it came from there).
  std::string connecting_to(const std::string& server) const;
  std::string try_again, choose_server, cancel;
  // A link's context menu.
  std::string open_link, open_link_in_browser, open_link_in_mail, copy_link;
  // "3 of 12"; `more` when the page has more matches than were counted.
  std::string match_of(unsigned index, unsigned count, bool more) const;
  bool german = false;
};

const ReaderTexts& reader_texts(const std::vector<std::string>& languages);

}  // namespace qen::platform
