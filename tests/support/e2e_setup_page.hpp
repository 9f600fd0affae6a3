#pragma once
// The built-in setup page as the user sees it, read through accessibility.

#include <string>

#include "e2e_harness.hpp"

namespace qen::e2e {

struct SetupTexts {
  std::string title, connect, use_default, cancel, invalid, insecure, failed;
};
const SetupTexts& setup_texts(Language language);

// The page's address field (the first entry on the screen), and its text.
const Accessible* field(const Screen& screen);
std::optional<std::string> field_text(const Screen& screen);
// Whether the setup page is shown in `language` with `field` in its address field.
bool setup_page_shows(const Screen& screen, Language language, const std::string& field);
// The built-in error page's texts (`none`: what it says when it has no failure to show), and
// whether it shows `address` with `reason`, in `language`.
struct ErrorTexts {
  std::string title, address, timeout, blocked, try_again, choose_server, none;
  // The common failures' own texts, and the label of the engine's text shown below them.
  std::string name, refused, tls, detail;
  // Another site's failure: what the page says, and its button.
  std::string elsewhere, back;
};
const ErrorTexts& error_texts(Language language);
bool error_page_shows(const Screen& screen, Language language, const std::string& address,
                      const std::string& reason);

// A server page that reports its address and its bridge, then asks for the setup page.
std::string choose_server_page();

}  // namespace qen::e2e
