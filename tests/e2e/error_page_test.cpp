// The built-in error page in the real program: what a failed or unanswered load of the main view
// shows, its way back to the address, and what a page that sends the view to a failing address,
// or to the error page itself, gets from it: the failure as text, or no failure at all, and
// nothing of a built-in page's rights.

#include <gtest/gtest.h>

#include <map>

#include "e2e_closed_port.hpp"
#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"
#include "e2e_trickling_server.hpp"

namespace qen::e2e {
namespace {

// The engine's own text for a refused connection to the loopback address (WebKitGTK 2.50).
const std::string k_refused = "Could not connect to 127.0.0.1: Connection refused";
// The test build's answer time-out, and a wait that outlasts it.
constexpr std::chrono::milliseconds k_answer_timeout{QEN_E2E_ANSWER_TIMEOUT_MS};

std::string loaded_page() { return page_with_script("await report('loaded', {href: location.href});"); }

// Every setup-only command, refused or not, reported under its own name.
const char* k_setup_commands = R"JS(
  await call('server_info', 'server_info', {});
  await call('set_server', 'set_server', {url: 'https://elsewhere.example'});
  await call('reset_server', 'reset_server', {});
)JS";

class ErrorPageTest : public ProgramTest {
 protected:
  explicit ErrorPageTest(Language language = Language::english)
      : ProgramTest({.language = language, .accessibility = true}), language_(language) {}

  void expect_setup_commands_refused(const FixtureServer& server) {
    for (const char* command : {"server_info", "set_server", "reset_server"}) {
      auto outcome = server.wait_report(command);
      ASSERT_TRUE(outcome) << command << " was not reported";
      EXPECT_EQ(outcome->value("error", ""), std::string("not allowed: ") + command) << outcome->dump();
    }
  }

  // Goes to the setup page from the error page; it shows the setting as it is.
  void choose_another_server_shows(const std::string& origin) {
    ASSERT_TRUE(press(error_texts(language_).choose_server)) << to_string(screen());
    EXPECT_TRUE(wait_screen([&](const Screen& s) { return setup_page_shows(s, language_, origin); }))
        << "the setup page did not show " << origin << ":\n"
        << to_string(last_screen());
  }

  std::string setting() { return read_file_if_exists(session().server_json()).value_or("<none>"); }

  Language language_;
};

enum class Server { refuses, never_answers, trickles, on_a_blocked_port, has_no_such_name, speaks_no_tls };

struct FailureCase {
  Language language;
  Server server;
  bool retry_by_key;  // F5 on the error page, otherwise its button
};

const char* describe(Server server) {
  switch (server) {
    case Server::refuses:
      return "refuses connections";
    case Server::never_answers:
      return "never answers";
    case Server::trickles:
      return "sends the start of a page and then, slowly, nothing that shows";
    case Server::on_a_blocked_port:
      return "is on a port the engine blocks";
    case Server::has_no_such_name:
      return "has a name no resolver knows";
    case Server::speaks_no_tls:
      return "answers https in plain http";
  }
  return "";
}

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << (c.language == Language::german ? "German" : "English") << ", a server that " << describe(c.server)
      << ", tried again by " << (c.retry_by_key ? "F5" : "the button");
}

class FailedServerTest : public ErrorPageTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  FailedServerTest() : ErrorPageTest(GetParam().language) {}
};

// Either way the window shows the error page with the address and why, and trying again (its
// button, or reloading the page) loads the address once the server is up.
TEST_P(FailedServerTest, ShowsTheErrorPageAndTriesTheAddressAgain) {
  const FailureCase& c = GetParam();
  const auto& texts = error_texts(c.language);
  ClosedPort closed(0, true);
  FixtureServer silent;
  silent.hold("/");
  TricklingServer trickling;
  // X11's first TCP port; the engine blocks it, and no test's X server listens on TCP.
  const std::string blocked = "http://127.0.0.1:6000";
  // A name under .invalid never resolves; a plain http server cannot start a secure connection.
  const std::map<Server, std::string> origins{
      {Server::never_answers, silent.origin()},
      {Server::trickles, trickling.origin()},
      {Server::on_a_blocked_port, blocked},
      {Server::refuses, closed.origin()},
      {Server::has_no_such_name, "https://qen-nowhere.invalid"},
      {Server::speaks_no_tls, "https://127.0.0.1:" + std::to_string(silent.port())}};
  const std::string origin = origins.at(c.server);
  session().write_server_json(origin);
  // The time-out is the test build's: qen-e2e, on a chosen server, never touches the default one.
  const bool times_out = c.server == Server::never_answers || c.server == Server::trickles;
  Window w = start_and_wait_window(times_out ? "qen-e2e" : "qen");
  ASSERT_NE(w, 0u);
  // The page's own text, and below it the engine's where it has one (a part of it, for the texts
  // that name the system's library).
  const std::map<Server, std::pair<std::string, std::string>> reasons{
      {Server::never_answers, {texts.timeout, ""}},
      {Server::trickles, {texts.timeout, ""}},
      {Server::on_a_blocked_port, {texts.blocked, ""}},
      {Server::refuses, {texts.refused, k_refused}},
      {Server::has_no_such_name, {texts.name, "Error resolving \u201cqen-nowhere.invalid\u201d"}},
      {Server::speaks_no_tls, {texts.tls, "TLS"}}};
  const auto& [reason, detail] = reasons.at(c.server);
  const auto shows_detail = [&](const Screen& s) {
    if (detail.empty()) return !shows(s, texts.detail);
    if (!shows(s, texts.detail)) return false;
    for (const auto& a : s)
      if (a.name.find(detail) != std::string::npos || a.text.find(detail) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(wait_screen(
      [&](const Screen& s) {
        return error_page_shows(s, c.language, origin + "/", reason) && shows_detail(s) &&
               find(s, "push button", texts.try_again);
      },
      k_answer_timeout + k_deadline))
      << "expected the error page for " << origin << "/ with '" << reason << "' and '" << detail << "':\n"
      << to_string(last_screen());
  if (c.server != Server::never_answers && c.server != Server::refuses) return;

  std::optional<FixtureServer> revived;
  FixtureServer& server = c.server == Server::never_answers ? silent : revived.emplace(closed.port());
  server.page("/", loaded_page());
  if (c.server == Server::never_answers) silent.release("/");
  if (c.retry_by_key) {
    key(w, "F5");
  } else {
    ASSERT_TRUE(press(texts.try_again)) << to_string(screen());
  }
  auto loaded = server.wait_report("loaded");
  ASSERT_TRUE(loaded) << "trying again did not load the address:\n" << to_string(screen());
  EXPECT_EQ(loaded->value("href", ""), origin + "/");
  EXPECT_EQ(setting(), "{\"url\":\"" + origin + "\"}");
  EXPECT_TRUE(program().running());
}

std::string failure_name(const ::testing::TestParamInfo<FailureCase>& info) {
  return std::string(info.param.language == Language::german ? "German" : "English") +
         (info.param.server == Server::never_answers       ? "NeverAnswers"
          : info.param.server == Server::trickles          ? "Trickles"
          : info.param.server == Server::on_a_blocked_port ? "BlockedPort"
          : info.param.server == Server::has_no_such_name  ? "NoSuchName"
          : info.param.server == Server::speaks_no_tls     ? "NoTls"
                                                           : "Refused") +
         (info.param.retry_by_key ? "ByKey" : "");
}

INSTANTIATE_TEST_SUITE_P(Servers, FailedServerTest,
                         ::testing::Values(FailureCase{Language::english, Server::refuses, false},
                                           FailureCase{Language::german, Server::refuses, true},
                                           FailureCase{Language::english, Server::never_answers, false},
                                           FailureCase{Language::german, Server::trickles, false},
                                           FailureCase{Language::german, Server::on_a_blocked_port, false},
                                           FailureCase{Language::german, Server::has_no_such_name, false},
                                           FailureCase{Language::english, Server::has_no_such_name, false},
                                           FailureCase{Language::english, Server::speaks_no_tls, false},
                                           FailureCase{Language::german, Server::speaks_no_tls, false}),
                         failure_name);

// The failed address is the page's to choose: markup, script and look-alike parameters of the
// error page's own in it are shown as the address they are, and the engine's text stays its own.
TEST_F(ErrorPageTest, AFailingAddressWithMarkupIsShownAsTextAndGainsNoRights) {
  ClosedPort closed;
  FixtureServer server;
  FixtureServer elsewhere;
  elsewhere.page("/", loaded_page());
  const std::string payload = "window.qen.invoke('set_server', {url: '" + elsewhere.origin() + "'})";
  server.page("/", page_with_script("const PAYLOAD = " + Json(payload).dump() + ";" + k_setup_commands + R"JS(
    const target = ')JS" + closed.origin() +
                                    R"JS(/<img src=x onerror=PAYLOAD>?q="><script>PAYLOAD<\/script>' +
        '&address=javascript:PAYLOAD&reason=<b>forged</b>&kind=timeout#<svg onload=PAYLOAD>';
    const address = target.replaceAll('PAYLOAD', PAYLOAD);
    await report('target', {href: new URL(address).href});
    location.href = address;
  )JS"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  expect_setup_commands_refused(server);
  auto target = server.wait_report("target");
  ASSERT_TRUE(target);
  const std::string address = target->value("href", "");
  // The address is another site's (another port): the page offers the way back, not the setup page.
  const auto& texts = error_texts(language_);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return shows(s, texts.title) && shows(s, address) && shows(s, texts.refused) && shows(s, k_refused) &&
           find(s, "push button", texts.try_again) && find(s, "push button", texts.back);
  })) << "expected the error page for "
      << address << ":\n"
      << to_string(last_screen());
  EXPECT_FALSE(shows(last_screen(), "forged"));
  EXPECT_FALSE(shows(last_screen(), texts.timeout));
  EXPECT_FALSE(find(last_screen(), "push button", texts.choose_server));
  EXPECT_EQ(setting(), "{\"url\":\"" + server.origin() + "\"}") << "an injected call changed the server";
  EXPECT_EQ(elsewhere.loads("/"), 0u) << "an injected call connected to another server";
}

// Where a page may put words of its own in the error page's address: where the page once took
// its data from (the query), a guessed secret in the fragment, and the fragment alone.
struct ForgedCase {
  const char* name;
  const char* target;  // a script expression: FORGED is the forged words as a query
  Language language = Language::english;
};

void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.target; }

class ForgedErrorPageTest : public ErrorPageTest, public ::testing::WithParamInterface<ForgedCase> {
 protected:
  ForgedErrorPageTest() : ErrorPageTest(GetParam().language) {}
};

// The page shows no failure and none of the words, offers no address to try, and nothing in the
// words runs.
TEST_P(ForgedErrorPageTest, ShowsNoneOfThePagesWords) {
  const std::string forged_address = "https://evil.example/session-expired";
  const std::string forged_reason = "Your session has expired. Call 0800 123 456 <b>now</b>";
  FixtureServer server;
  FixtureServer elsewhere;
  elsewhere.page("/", loaded_page());
  const std::string scripted_address =
      "javascript:window.qen.invoke('set_server', {url: '" + elsewhere.origin() + "'})";
  const auto form = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string js = "''";
    for (const auto& [name, value] : pairs)
      js += " + '" + std::string(js == "''" ? "" : "&") + name + "=' + encodeURIComponent(" +
            Json(value).dump() + ")";
    return js;
  };
  server.page(
      "/", page_with_script(std::string(k_setup_commands) + "const FORGED = " +
                            form({{"address", forged_address}, {"reason", forged_reason}}) +
                            ";\nconst SCRIPTED = " + form({{"address", scripted_address}, {"reason", "x"}}) +
                            ";\nlocation.href = " + GetParam().target + ";"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  expect_setup_commands_refused(server);
  const auto& texts = error_texts(language_);
  // The neutral text appears once the page has asked for its failure and got none.
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return shows(s, texts.none) && find(s, "push button", texts.choose_server);
  })) << "expected the error page without a failure:\n"
      << to_string(last_screen());
  for (const std::string& word :
       {texts.title, texts.address, texts.timeout, forged_address, forged_reason, scripted_address}) {
    EXPECT_FALSE(shows(last_screen(), word)) << word << "\n" << to_string(last_screen());
  }
  EXPECT_FALSE(find(last_screen(), "push button", texts.try_again)) << to_string(last_screen());
  choose_another_server_shows(server.origin());
  EXPECT_EQ(setting(), "{\"url\":\"" + server.origin() + "\"}") << "an injected call changed the server";
  EXPECT_EQ(elsewhere.loads("/"), 0u) << "an injected call connected to another server";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ForgedErrorPageTest,
    ::testing::Values(
        ForgedCase{"Query", "'qen://localhost/error.html?' + FORGED"},
        ForgedCase{"QueryInGerman", "'qen://localhost/error.html?' + FORGED", Language::german},
        ForgedCase{
            "QueryAndAGuessedSecret",
            "'qen://localhost/error.html?' + FORGED + '&kind=timeout#0123456789abcdef0123456789abcdef'"},
        ForgedCase{"Fragment", "'qen://localhost/error.html#' + FORGED"},
        ForgedCase{"AGuessedSecret", "'qen://localhost/error.html#0123456789abcdef0123456789abcdef'"},
        ForgedCase{"AScriptAddress", "'qen://localhost/error.html?' + SCRIPTED"}),
    [](const ::testing::TestParamInfo<ForgedCase>& param) { return std::string(param.param.name); });

// Only the top-level load is the main view's: a frame that cannot load keeps the engine's page
// inside the frame, and the server's page stays.
TEST_F(ErrorPageTest, AFrameThatCannotLoadLeavesThePageInPlace) {
  ClosedPort closed;
  FixtureServer server;
  // The document's load event waits for its frames, failed ones included.
  server.page("/", page_with_script(
                       "window.addEventListener('load', () => report('frame-loaded', {}));",
                       "<h1>The server's page</h1><iframe src=\"" + closed.origin() + "/frame\"></iframe>"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_report("frame-loaded"));
  ASSERT_TRUE(wait_screen([&](const Screen& s) { return shows(s, "The server's page"); }))
      << to_string(last_screen());
  EXPECT_FALSE(shows(last_screen(), error_texts(language_).title)) << to_string(last_screen());
  EXPECT_EQ(server.loads("/"), 1u);
}

}  // namespace
}  // namespace qen::e2e
