// Which page may call what: the current server's pages in the main window, pages of other origins
// (another port, another host name for the same machine), a cross-origin frame inside a server
// page, and a server the user has switched away from, all through the real bridge of the real
// program.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

constexpr std::string_view k_refused = "not allowed: ";
constexpr std::string_view k_not_found = "command not found: ";

enum class Expect {
  refused,    // the permission check stops it
  not_found,  // no command of that name
  permitted,  // gets past the permission check (a value, or an error of the command's own)
};

struct Call {
  std::string command;
  std::string args;  // a JS expression
  Expect expect;
};

std::string expect_name(Expect e) {
  switch (e) {
    case Expect::refused:
      return "refused";
    case Expect::not_found:
      return "not found";
    case Expect::permitted:
      return "permitted";
  }
  return "?";
}

// A script that makes every call in turn and reports each under "call-<index>".
std::string calls_script(const std::vector<Call>& calls) {
  std::string js;
  for (std::size_t i = 0; i < calls.size(); ++i)
    js +=
        "await call('call-" + std::to_string(i) + "', '" + calls[i].command + "', " + calls[i].args + ");\n";
  return js;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The engine fails a fetch with a TypeError whose message is "Load failed", whether the request
// itself fails or the body of an answer is cut off after its head; the bridge rejects with that
// message as its text. Either way the page got no answer; any other outcome is one.
bool is_failed_load(const Json& outcome) {
  return !outcome.value("ok", true) && outcome.value("errorType", "") == "string" &&
         outcome.value("error", "") == "Load failed";
}

void check_calls(const FixtureServer& server, const std::vector<Call>& calls, const std::string& where) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    SCOPED_TRACE(where + ": " + c.command + "(" + c.args + ") should be " + expect_name(c.expect));
    auto r = server.wait_report("call-" + std::to_string(i));
    ASSERT_TRUE(r) << "no report from the page";
    ASSERT_FALSE(r->value("absent", false)) << "the page has no window.qen";
    bool ok = r->value("ok", false);
    std::string error = r->value("error", "");
    switch (c.expect) {
      case Expect::refused:
        EXPECT_FALSE(ok) << r->dump();
        EXPECT_EQ(r->value("errorType", ""), "string") << r->dump();
        EXPECT_TRUE(starts_with(error, k_refused)) << r->dump();
        break;
      case Expect::not_found:
        EXPECT_FALSE(ok) << r->dump();
        EXPECT_EQ(r->value("errorType", ""), "string") << r->dump();
        EXPECT_TRUE(starts_with(error, k_not_found)) << r->dump();
        EXPECT_NE(error.find(c.command), std::string::npos)
            << "the error does not name the call: " << r->dump();
        break;
      case Expect::permitted:
        EXPECT_FALSE(!ok && starts_with(error, k_refused)) << r->dump();
        break;
    }
  }
}

// A page of another origin, or a frame of one: everything is refused, or the page has no bridge at
// all; either way it gets nothing. A call that got through would show as a value or another error.
void check_gets_nothing(const FixtureServer& server, const std::vector<std::string>& labels,
                        const std::string& where) {
  for (const auto& label : labels) {
    SCOPED_TRACE(where + ": " + label);
    auto r = server.wait_report(label);
    ASSERT_TRUE(r) << "no report from the page";
    if (r->value("absent", false)) continue;
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_TRUE(starts_with(r->value("error", ""), k_refused)) << r->dump();
  }
}

const char* k_foreign_script = R"JS(
  await call('foreign-server_info', 'server_info', {});
  await call('foreign-web_apps_kept', 'web_apps_kept', {});
  await listen('foreign-listen', 'browser-sign-in');
  await call('foreign-choose_server', 'choose_server', {});
)JS";
const std::vector<std::string> k_foreign_labels{"foreign-server_info", "foreign-web_apps_kept",
                                                "foreign-listen", "foreign-choose_server"};

class PermissionsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
  }
  FixtureServer server_;
};

TEST_F(PermissionsTest, ServerPageIsRefusedTheSettingCommandsAndUnknownNamesAreNotFound) {
  // choose_server is left out: it takes the page away (the setup page's tests cover it).
  const std::vector<Call> calls{
      {"server_info", "{}", Expect::refused},
      {"set_server", "{url: 'https://other.example'}", Expect::refused},
      {"reset_server", "{}", Expect::refused},
      {"web_apps_kept", "{}", Expect::permitted},
      {"Set_Server", "{url: 'https://other.example'}", Expect::not_found},
      {"server-info", "{}", Expect::not_found},
      {"Server_Info", "{}", Expect::not_found},
      {"open", "{}", Expect::not_found},
  };
  server_.page("/", page_with_script(calls_script(calls) + R"JS(
    await listen('listen', 'browser-sign-in');
    try {
      const unlisten = await window.qen.listen('browser-sign-in', () => {});
      await unlisten();
      await report('unlisten', {ok: true});
    } catch (e) {
      await report('unlisten', describe(e));
    }
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  check_calls(server_, calls, "server page");

  auto listened = server_.wait_report("listen");
  ASSERT_TRUE(listened);
  EXPECT_TRUE(listened->value("ok", false)) << listened->dump();
  EXPECT_EQ(listened->value("value", ""), "function") << listened->dump();
  auto unlistened = server_.wait_report("unlisten");
  ASSERT_TRUE(unlistened);
  EXPECT_TRUE(unlistened->value("ok", false)) << unlistened->dump();

  EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + server_.origin() + "\"}")
      << "a refused call changed the setting";
  EXPECT_EQ(server_.loads("/"), 1u) << "a refused call navigated the view";
}

// The real program's failures reach the page with their codes: `call` rejects with an Error that
// has the text `invoke` rejects with and the code a front end switches on.
TEST_F(PermissionsTest, FailuresReachThePageWithTheirCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"'server_info', {}", "not-allowed"},
      {"'Server_Info', {}", "unknown-command"},
      {"'web_app_files', {}", "invalid-args"},
      {"'open_url', {url: 'not an address'}", "invalid-url"},
      {"'open_url', {url: 'ftp://example.org/'}", "unsupported-url"},
      {"'forget_web_app', {id: 'No Such Id!'}", "invalid-id"},
      {"'web_app_place', {id: 'viewer', url: 'dezara://viewer/', bounds: [0, 0, 10, 10]}", "not-found"},
  };
  std::string script;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string label = "'code-" + std::to_string(i) + "'";
    script += "try { await window.qen.call(" + cases[i].first + "); await report(" + label +
              ", {ok: true}); } catch (e) { let text; try { await window.qen.invoke(" + cases[i].first +
              "); } catch (t) { text = t; } await report(" + label +
              ", {isError: e instanceof Error, code: e.code, message: e.message, text}); }\n";
  }
  server_.page("/", page_with_script(script));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    auto r = server_.wait_report("code-" + std::to_string(i));
    ASSERT_TRUE(r) << "no report from the page";
    EXPECT_TRUE(r->value("isError", false)) << r->dump();
    EXPECT_EQ(r->value("code", ""), cases[i].second) << r->dump();
    EXPECT_FALSE(r->value("message", "").empty()) << r->dump();
    EXPECT_EQ(r->value("message", ""), r->value("text", "?")) << r->dump();
  }
}

TEST_F(PermissionsTest, ArgumentErrorsNameTheCommandAndTheKey) {
  const std::vector<Call> calls{
      {"web_app_files", "{}", Expect::permitted},
      {"web_app_files", "{id: 5}", Expect::permitted},
      {"web_app_files", "{id: null}", Expect::permitted},
  };
  server_.page("/", page_with_script(calls_script(calls)));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  check_calls(server_, calls, "server page");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto r = server_.wait_report("call-" + std::to_string(i));
    ASSERT_TRUE(r);
    std::string error = r->value("error", "");
    SCOPED_TRACE(calls[i].command + "(" + calls[i].args + ")");
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_NE(error.find(calls[i].command), std::string::npos) << r->dump();
    EXPECT_NE(error.find("id"), std::string::npos) << r->dump();
  }
}

TEST_F(PermissionsTest, PagesOfOtherOriginsGetNothing) {
  // The same machine under another port, and under another host name on the same port: neither is
  // the chosen server's origin.
  FixtureServer other_port;
  other_port.page("/other",
                  page_with_script(std::string(k_foreign_script) + "location.href = 'http://localhost:" +
                                   std::to_string(server_.port()) + "/other';"));
  server_.page("/other", page_with_script(k_foreign_script));
  server_.page("/", page_with_script("await listen('home-listen', 'browser-sign-in');\n"
                                     "location.href = '" +
                                     other_port.origin() + "/other';"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto home = server_.wait_report("home-listen");
  ASSERT_TRUE(home);
  EXPECT_TRUE(home->value("ok", false)) << "the server's own page was refused: " << home->dump();
  check_gets_nothing(other_port, k_foreign_labels, other_port.origin());
  check_gets_nothing(server_, k_foreign_labels, "http://localhost:" + std::to_string(server_.port()));
}

// The calls a server page may make that leave a trace: a command, a link handed to the browser,
// and listening. Each is reported under "<prefix>-<command>".
std::string rights_script(const std::string& prefix) {
  return "await call('" + prefix + "-web_apps_kept', 'web_apps_kept', {});\n" +  //
         "await call('" + prefix + "-open_url', 'open_url', {url: 'https://example.org/" + prefix + "'});\n" +
         "await listen('" + prefix + "-listen', 'browser-sign-in');\n";
}

class ServerSwitchTest : public ProgramTest {
 protected:
  ServerSwitchTest() : ProgramTest({.accessibility = true}) {}

  // From the setup page shown with `shown` in its field, to the server at `origin`.
  void connect_to(Window w, const std::string& shown, const std::string& origin) {
    ASSERT_TRUE(wait_screen([&](const Screen& s) { return setup_page_shows(s, Language::english, shown); }))
        << "the setup page did not show " << shown << ":\n"
        << to_string(last_screen());
    replace_field_text(w, origin);
    key(w, "Return");
  }

  void expect_refused(const FixtureServer& server, const std::string& label, const std::string& command) {
    auto r = server.wait_report(label);
    ASSERT_TRUE(r) << label << " was not reported";
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), "not allowed: " + command) << r->dump();
  }
};

// After a switch from A to B, a page of A that the main view is sent back to (here by B's own
// page) has none of A's rights; once the user switches back to A, A's pages have them again.
TEST_F(ServerSwitchTest, AServerTheUserLeftHasNoRightsUntilTheUserComesBack) {
  FixtureServer a;
  FixtureServer b;
  session().write_server_json(a.origin());
  a.page("/", choose_server_page());
  b.page("/", page_with_script("await listen('b-listen', 'browser-sign-in');\n"
                               "location.href = '" +
                               a.origin() + "/left';"));
  a.page("/left", page_with_script(rights_script("left") +
                                   "await call('left-choose_server', 'choose_server', {});\n"
                                   "await report('left-done', {});\n"
                                   "location.href = '" +
                                   b.origin() + "/choose';"));
  b.page("/choose", page_with_script("await window.qen.invoke('choose_server', {});"));

  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto first = a.wait_report("listen");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->value("ok", false)) << "the current server's page was refused: " << first->dump();
  connect_to(w, a.origin(), b.origin());

  auto b_listen = b.wait_report("b-listen");
  ASSERT_TRUE(b_listen);
  EXPECT_TRUE(b_listen->value("ok", false)) << "the server switched to was refused: " << b_listen->dump();
  ASSERT_TRUE(a.wait_report("left-done")) << "the server left never showed its page again";
  expect_refused(a, "left-web_apps_kept", "web_apps_kept");
  expect_refused(a, "left-open_url", "open_url");
  expect_refused(a, "left-listen", "listen");
  expect_refused(a, "left-choose_server", "choose_server");

  // The user goes back to A, through B's front end and the setup page.
  a.page("/", page_with_script(rights_script("back")));
  connect_to(w, b.origin(), a.origin());
  auto kept = a.wait_report("back-web_apps_kept");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->value("ok", false)) << kept->dump();
  EXPECT_EQ(kept->value("value", Json()), Json::array()) << kept->dump();
  auto opened = a.wait_report("back-open_url");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->value("ok", false)) << opened->dump();
  auto listened = a.wait_report("back-listen");
  ASSERT_TRUE(listened);
  EXPECT_TRUE(listened->value("ok", false)) << listened->dump();
  EXPECT_EQ(session().opened(), std::vector<std::string>{"https://example.org/back"})
      << "only the link of the current server's page reached the browser";
  EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + a.origin() + "\"}");
}

// A frame has no page-side API of its own, but nothing stops its script from posting to the
// toolkit's call channel directly, the way the API itself does.
const char* k_raw_channel_script = R"JS(
  for (const command of ['choose_server', 'server_info', 'web_apps_kept']) {
    try {
      const r = await fetch('qen://localhost/_qen/ipc/' + command, {method: 'POST', body: '{}',
          headers: {'content-type': 'application/json'}});
      await report('raw-' + command, {ok: r.ok, status: r.status, text: await r.text()});
    } catch (e) {
      await report('raw-' + command, {ok: false, threw: String(e)});
    }
  }
)JS";

TEST_F(PermissionsTest, CrossOriginFrameInAServerPageGetsNothing) {
  FixtureServer frame_server;
  frame_server.page("/frame", page_with_script(std::string(k_foreign_script) + k_raw_channel_script));
  server_.page("/", page_with_script("await listen('home-listen', 'browser-sign-in');",
                                     "<iframe src=\"" + frame_server.origin() + "/frame\"></iframe>"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto home = server_.wait_report("home-listen");
  ASSERT_TRUE(home);
  EXPECT_TRUE(home->value("ok", false)) << "the server's own page was refused: " << home->dump();
  check_gets_nothing(frame_server, k_foreign_labels, "frame " + frame_server.origin());
  for (const char* command : {"choose_server", "server_info", "web_apps_kept"}) {
    auto r = frame_server.wait_report(std::string("raw-") + command);
    ASSERT_TRUE(r) << command;
    EXPECT_FALSE(r->value("ok", true))
        << "a frame's direct call of " << command << " went through: " << r->dump();
    if (r->contains("text")) {
      // The channel answers with the reply as JSON: here the refusal's text.
      Json reply = Json::parse(r->value("text", ""), nullptr, false);
      EXPECT_TRUE(reply.is_string() && starts_with(reply.get<std::string>(), k_refused)) << r->dump();
    }
  }
}

// While the view loads a server page, the page that started the load is still the one running
// and calling. Its calls in that time must still be judged as its own, whatever address the view
// names meanwhile: a choose_server that went through would take the view to the setup page.
// Measured on 2.50: for a load the page starts, the view goes on naming the page's own address
// until the new page commits; while the load is in flight the engine fails the page's ordinary
// fetches at once ("Load failed"), the bridge's own among them, but a keepalive fetch still reaches
// the endpoint, so the page uses that too. (So does a synchronous request, but on a loaded machine
// it can hold the page's thread past the test's wait, which then sees no more calls.)
const char* k_in_flight_script = R"JS(
  const beacon = (label, data) => navigator.sendBeacon(REPORT, JSON.stringify(Object.assign({label}, data)));
  const endpoint = (command) => 'qen://localhost/_qen/ipc/' + command;
  const json = {'content-type': 'application/json'};
  const attempts = [
    ['bridge', 'choose_server', () => window.qen.invoke('choose_server', {})],
    ['bridge', 'listen', () => window.qen.listen('browser-sign-in', () => {})],
    ['keepalive', 'choose_server', async () => {
      const r = await fetch(endpoint('choose_server'), {method: 'POST', body: '{}', headers: json, keepalive: true});
      return {status: r.status, text: await r.text()};
    }],
    ['keepalive', 'listen', async () => {
      const r = await fetch(endpoint('listen'), {method: 'POST', body: '{}', headers: json, keepalive: true});
      return {status: r.status, text: await r.text()};
    }],
  ];
  // Each call is reported when it settles, and the next ones do not wait for it: a call the
  // engine holds back while the load is in flight must not stop the others.
  let answered = 0;
  location.href = SLOW;
  for (let round = 0; round < 2000; round++) {
    for (const [via, command, run] of attempts) {
      Promise.resolve()
          .then(run)
          .then((value) => ({ok: true, value}), describe)
          .then((outcome) => beacon('during-' + answered++, Object.assign({via, command}, outcome)));
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
)JS";

class LoadInFlightTest : public PermissionsTest {
 protected:
  // The main view starts on the server, whose page sends it to `elsewhere`'s page at /elsewhere
  // (served by `host`), which starts the load of the server's /slow and keeps calling until that
  // load takes its place. The server holds /slow back until the page has made its calls.
  void run(FixtureServer& host, const std::string& elsewhere) {
    server_.hold("/slow");
    server_.page("/slow", page_with_script(R"JS(
      await listen('slow-listen', 'browser-sign-in');
      await report('slow-loaded', {href: location.href});
    )JS"));
    host.page("/elsewhere",
              page_with_script("const SLOW = '" + server_.origin() + "/slow';\n" + "const REPORT = '" +
                               server_.origin() + "/report';\n" + k_in_flight_script));
    server_.page("/", page_with_script("await listen('home-listen', 'browser-sign-in');\n"
                                       "location.href = '" +
                                       elsewhere + "/elsewhere';"));
    Window w = start_and_wait_window();
    ASSERT_NE(w, 0u);
    auto home = server_.wait_report("home-listen");
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->value("ok", false)) << "the server's own page was refused: " << home->dump();

    // The load has reached the server, which keeps it waiting: every answer the page gets until
    // the release is given while the load is in flight, and some come after the request arrived.
    ASSERT_TRUE(server_.wait_loads("/slow", 1));
    auto during = [&] {
      std::vector<Json> found;
      for (const auto& r : server_.reports()) {
        if (r.value("label", "").rfind("during-", 0) == 0) found.push_back(r);
      }
      return found;
    };
    const std::size_t seen = during().size();
    ASSERT_TRUE(server_.wait_report("during-" + std::to_string(seen + 20)))
        << "the page stopped calling while the load was in flight";
    server_.release("/slow");

    auto slow = server_.wait_report("slow-loaded");
    ASSERT_TRUE(slow) << "the server's page never showed (the setup page took the view?)";
    EXPECT_EQ(slow->value("href", ""), server_.origin() + "/slow");
    auto slow_listen = server_.wait_report("slow-listen");
    ASSERT_TRUE(slow_listen);
    EXPECT_TRUE(slow_listen->value("ok", false))
        << "the server's own page was refused: " << slow_listen->dump();

    std::size_t judged = 0;  // answers the endpoint gave, as opposed to loads the engine failed
    for (const auto& r : during()) {
      SCOPED_TRACE(r.dump());
      EXPECT_EQ(r.value("origin_header", ""), elsewhere) << "an answer reported from another page";
      const std::string command = r.value("command", "");
      if (r.value("via", "") == "bridge") {
        EXPECT_FALSE(r.value("ok", true)) << "a call went through";
        if (is_failed_load(r)) continue;
        EXPECT_EQ(r.value("errorType", ""), "string");
        EXPECT_EQ(r.value("error", ""), std::string(k_refused) + command);
        ++judged;
      } else if (r.value("ok", false)) {
        EXPECT_EQ(r["value"].value("status", 0), 403) << "a call went through";
        EXPECT_EQ(r["value"].value("text", ""), "\"" + std::string(k_refused) + command + "\"");
        ++judged;
      }
    }
    EXPECT_GT(judged, 0u) << "no call reached the endpoint while the load was in flight";
    EXPECT_EQ(server_.loads("/slow"), 1u);
    EXPECT_EQ(server_.loads("/"), 1u);
    EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + server_.origin() + "\"}");
  }
};

// Another host name for the same machine and port: another site, so the engine may give the
// server's page a process of its own.
TEST_F(LoadInFlightTest, FromAnotherHostNameThePageGetsNothing) {
  run(server_, "http://localhost:" + std::to_string(server_.port()));
}

// Another port of the same host: the same site, the same process.
TEST_F(LoadInFlightTest, FromAnotherPortThePageGetsNothing) {
  FixtureServer other;
  run(other, other.origin());
}

}  // namespace
}  // namespace qen::e2e
