/*
 * Holds the expected German and English wording of the built-in setup and error pages, and
 * compares what accessibility reads from the screen with it. Each check picks the table for the
 * language and then requires title, button and the caller's value together, so a half-drawn page
 * or one in the other language does not pass. The script at the end makes a server page that leads
 * to the setup page.
 */
#include "e2e_setup_page.hpp"

namespace qen::e2e {

// The tables are filled by position, in the order of the struct's members. All members are
// strings, so two swapped lines would still compile. Being static, a table outlives each reference
// handed out.
const SetupTexts& setup_texts(Language language) {
  static const SetupTexts german{"Mit QEN verbinden",
                                 "Verbinden",
                                 "Standardserver verwenden",
                                 "Abbrechen",
                                 "Das ist keine gültige Adresse.",
                                 "Die Adresse muss mit https:// beginnen.",
                                 "Die Verbindung ist fehlgeschlagen."};
  static const SetupTexts english{"Connect to QEN",
                                  "Connect",
                                  "Use the default server",
                                  "Cancel",
                                  "That is not a valid address.",
                                  "The address must start with https://.",
                                  "Could not connect."};
  // English is the fallback for any value other than german.
  return language == Language::german ? german : english;
}

// The order is title, address, timeout, blocked, try_again, choose_server, none, then name,
// refused, tls, detail, then elsewhere and back.
const ErrorTexts& error_texts(Language language) {
  static const ErrorTexts german{
      "Die Seite konnte nicht geladen werden",
      "Adresse",
      "Der Server hat nicht rechtzeitig geantwortet.",
      "Die Browser-Engine hat es abgelehnt, diese Adresse zu laden.",
      "Erneut versuchen",
      "Anderen Server wählen",
      "Es ist kein Ladefehler aufgetreten.",
      "Ein Server dieses Namens wurde nicht gefunden. Prüfen Sie die Adresse und Ihre "
      "Internetverbindung.",
      "Der Server hat die Verbindung abgelehnt. Vielleicht läuft er gerade nicht.",
      "Eine sichere Verbindung zum Server war nicht möglich.",
      "Meldung der Browser-Engine",
      "Diese Adresse gehört nicht zu Ihrem QEN-Server, sondern zu einer anderen Website.",
      "Zurück"};
  static const ErrorTexts english{"The page could not be loaded",
                                  "Address",
                                  "The server did not answer in time.",
                                  "The browser engine refused to load this address.",
                                  "Try again",
                                  "Choose another server",
                                  "No loading error occurred.",
                                  "No server by this name was found. Check the address and your internet "
                                  "connection.",
                                  "The server refused the connection. It may not be running at the moment.",
                                  "A secure connection to the server was not possible.",
                                  "The browser engine's message",
                                  "This address is not on your QEN server but on another site.",
                                  "Back"};
  return language == Language::german ? german : english;
}

// The absence of `none` matters as much as the rest: a page with the right title but no failure to
// show must not count. `reason` is compared as given, so the caller passes it in the same
// language.
bool error_page_shows(const Screen& screen, Language language, const std::string& address,
                      const std::string& reason) {
  const auto& t = error_texts(language);
  return shows(screen, t.title) && shows(screen, address) && shows(screen, reason) &&
         !shows(screen, t.none) && find(screen, "push button", t.choose_server);
}

// The pointer leads into `screen` and is valid only as long as that object is.
const Accessible* field(const Screen& screen) {
  for (const auto& a : screen)
    if (a.role == "entry") return &a;
  return nullptr;
}

std::optional<std::string> field_text(const Screen& screen) {
  const auto* f = field(screen);
  if (!f) return std::nullopt;
  // An empty field gives an empty string, which differs from nullopt for no field at all.
  return f->text;
}

bool setup_page_shows(const Screen& screen, Language language, const std::string& field) {
  const auto& t = setup_texts(language);
  // A missing field does not equal any string, so even an expected "" needs a real entry on the
  // screen. The parameter hides the function field() here.
  return shows(screen, t.title) && find(screen, "push button", t.connect) && field_text(screen) == field;
}

// The steps are awaited one by one. choose_server comes last because it asks for this page to be
// replaced, after which nothing more could be reported.
std::string choose_server_page() {
  return page_with_script(R"JS(
    await report('loaded', {href: location.href});
    await listen('listen', 'browser-sign-in');
    await call('server_info', 'server_info', {});
    await window.qen.invoke('choose_server', {});
  )JS");
}

}  // namespace qen::e2e
