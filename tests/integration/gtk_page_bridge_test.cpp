// The page bridge with a real engine: the round trip of arguments, bytes and errors, who may call,
// an answer for a view gone while its call was in flight, and the real dispatcher behind it.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "gtk_fixture.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Everything a page can give the bridge, and every way a call can end.
TEST(GtkBridge, RoundTripsArgumentsBytesAndErrors) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    (async () => {
      const out = {kind: 'done'};
      const settle = async (p) => { try { return {value: await p}; } catch (e) { return {error: e}; } };
      out.json = await settle(qen.invoke('echo', {a: 1, text: 'grüße', list: [true, null]}));
      const bytes = new Uint8Array(256);
      for (let i = 0; i < 256; i++) bytes[i] = i;
      out.raw = await settle(qen.invoke('echo', bytes.buffer, {headers: {'x-test': 'yes'}}));
      out.view = await settle(qen.invoke('echo', bytes.subarray(250)));
      out.blob = await settle(qen.invoke('echo', new Blob([bytes.subarray(0, 3)], {type: 'application/pdf'})));
      out.failed = await settle(qen.invoke('fail'));
      out.refused = await settle(qen.invoke('server_info'));
      out.unknown = await settle(qen.invoke('Server_Info'));
      const broken = new TextEncoder().encode('{"a":1');
      out.badjson = await settle(qen.invoke('echo', broken, {headers: {'content-type': 'application/json'}}));
      out.array = await settle(qen.invoke('echo', [1, 2]));
      try { window.qen = null; } catch (e) {}
      try { Object.defineProperty(window, 'qen', {value: null}); } catch (e) {}
      out.kept = typeof window.qen.invoke === 'function';
      await qen.invoke('report', out);
    })();
  </script>)");
  Calls calls;
  std::vector<PermissionSet> sets = {
      grant("builtin", {}, {"allow-server-info"}, true),
      grant("client-0", {server.origin() + "/*"}, {"allow-echo", "allow-report", "allow-fail"})};
  int status = run_scenario(server.origin() + "/", sets, calls,
                            [&](Toolkit&) { wait_until([&] { return calls.report("done"); }); });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(calls.report("done"));
  const Json& out = *calls.report("done");
  SCOPED_TRACE(out.dump());
  EXPECT_EQ(out["json"]["value"], Json::parse(R"({"a":1,"text":"grüße","list":[true,null]})"));
  Json all = Json::array();
  for (int i = 0; i < 256; i++) all.push_back(i);
  EXPECT_EQ(out["raw"]["value"]["bytes"], all);
  EXPECT_EQ(out["raw"]["value"]["type"], "application/octet-stream");
  EXPECT_EQ(out["raw"]["value"]["x-test"], "yes");
  EXPECT_EQ(out["view"]["value"]["bytes"], Json::parse("[250,251,252,253,254,255]"));
  EXPECT_EQ(out["blob"]["value"]["bytes"], Json::parse("[0,1,2]"));
  EXPECT_EQ(out["blob"]["value"]["type"], "application/pdf");
  EXPECT_EQ(out["failed"]["error"], "boom");
  EXPECT_EQ(out["refused"]["error"], "not allowed: server_info");
  EXPECT_EQ(out["unknown"]["error"], "command not found: Server_Info");
  EXPECT_EQ(out["badjson"]["error"].get<std::string>().rfind("invalid arguments: ", 0), 0u);
  EXPECT_EQ(out["array"]["error"], "invalid arguments: expected an object");
  EXPECT_EQ(out["kept"], true);
  // The engine sets the Origin header of a POST from an http page to the page's origin.
  ASSERT_FALSE(calls.origins.empty());
  EXPECT_EQ(calls.origins.front(), server.origin());
}

// Every failure reaches the page with its code beside the text, whether a command, the toolkit or
// the engine made it: `call` rejects with an Error carrying both, `invoke` with the same text.
TEST(GtkBridge, EveryFailureReachesThePageWithItsCode) {
  Json codes = Json::array();
  for (const ErrorKind kind : k_error_kinds) codes.push_back(std::string(error_code(kind)));
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    (async () => {
      const out = {kind: 'done', commands: {}};
      const both = async (command, args, options) => {
        const seen = {};
        try { seen.value = await qen.call(command, args, options); } catch (e) {
          seen.error = e instanceof Error;
          seen.code = e.code;
          seen.message = e.message;
        }
        try { await qen.invoke(command, args, options); } catch (e) { seen.text = e; }
        return seen;
      };
      for (const code of )" +
                       codes.dump() + R"() out.commands[code] = await both('fail_as', {code});
      out.refused = await both('server_info', {});
      out.unknown = await both('Server_Info', {});
      out.badjson = await both('echo', new TextEncoder().encode('{'), {headers: {'content-type': 'application/json'}});
      out.array = await both('echo', [1, 2]);
      out.value = await both('echo', {a: 1});
      await qen.invoke('report', out);
    })();
  </script>)");
  Calls calls;
  std::vector<PermissionSet> sets = {
      grant("builtin", {}, {"allow-server-info"}, true),
      grant("client-0", {server.origin() + "/*"}, {"allow-echo", "allow-report", "allow-fail-as"})};
  int status = run_scenario(server.origin() + "/", sets, calls,
                            [&](Toolkit&) { wait_until([&] { return calls.report("done"); }); });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(calls.report("done"));
  const Json& out = *calls.report("done");
  SCOPED_TRACE(out.dump());
  for (const auto& code : codes) {
    const Json& seen = out["commands"][code.get<std::string>()];
    EXPECT_EQ(seen["error"], true) << code;
    EXPECT_EQ(seen["code"], code);
    EXPECT_EQ(seen["message"], "the text of " + code.get<std::string>());
    EXPECT_EQ(seen["text"], seen["message"]) << code;
  }
  const std::pair<const char*, const char*> made[] = {{"refused", "not-allowed"},
                                                      {"unknown", "unknown-command"},
                                                      {"badjson", "invalid-args"},
                                                      {"array", "invalid-args"}};
  for (const auto& [name, code] : made) {
    EXPECT_EQ(out[name]["code"], code) << name;
    EXPECT_EQ(out[name]["text"], out[name]["message"]) << name;
  }
  EXPECT_EQ(out["refused"]["message"], "not allowed: server_info");
  EXPECT_EQ(out["unknown"]["message"], "command not found: Server_Info");
  EXPECT_EQ(out["value"]["value"], Json::parse(R"({"a":1})"));
}

// A call whose view is closed while its command still runs is answered into the void: the
// answer, from another thread, reaches a request whose view is gone, and nothing else is touched.
TEST(GtkBridge, AnAnswerForAClosedViewGoesNowhere) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>qen.invoke('hold', {});</script>)");
  Calls calls;
  std::vector<PermissionSet> sets = {grant("client-0", {server.origin() + "/*"}, {"allow-hold"})};
  int status = run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    wait_until([&] { return !calls.held.empty(); });
    ASSERT_TRUE(toolkit.close_view("main"));
    std::thread([reply = calls.held.front()] { reply.ok(Json("late")); }).join();
    calls.held.clear();
    // Posted after the answer, so run after it.
    bool after = false;
    toolkit.run_on_loop([&after] { after = true; });
    wait_until([&] { return after; });
    EXPECT_FALSE(toolkit.has_view("main"));
    EXPECT_TRUE(toolkit.has_window("main"));
  });
  EXPECT_EQ(status, 0);
}

// Only two bodies sent in pieces are under way at once: the others wait their turn in the page and
// come as those before them are answered, each whole; a small call goes by meanwhile.
TEST(GtkBridge, LargeBodiesTakeTurnsAndEachArrivesWhole) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    (async () => {
      const calls = [];
      for (let i = 0; i < 5; i++) {
        const bytes = new Uint8Array(3 * 1024 * 1024 + i);
        bytes.fill(i + 1);
        calls.push(qen.invoke('hold', bytes));
      }
      await qen.invoke('report', {kind: 'meanwhile'});
      await Promise.all(calls);
      await qen.invoke('report', {kind: 'done'});
    })();
  </script>)");
  Calls calls;
  std::vector<std::size_t> sizes;
  std::size_t most_held = 0;
  std::vector<PermissionSet> sets = {
      grant("client-0", {server.origin() + "/*"}, {"allow-hold", "allow-report"})};
  run_scenario(
      server.origin() + "/", sets, calls,
      [&](Toolkit&) {
        for (std::size_t answered = 0; answered < 5;) {
          wait_until([&] {
            return calls.held.size() >= std::min<std::size_t>(2, 5 - answered) && calls.report("meanwhile");
          });
          most_held = std::max(most_held, calls.held.size());
          if (calls.held.empty()) break;
          // Answered one at a time: each answer frees one turn.
          calls.held.front().ok();
          calls.held.erase(calls.held.begin());
          ++answered;
        }
        wait_until([&] { return calls.report("done"); });
      },
      [&](Application& app, ViewOptions&) {
        app.set_command_handler([&](CommandCall call, Reply reply) {
          if (call.name == "hold") {
            std::string body;
            char chunk[65536];
            while (call.body_reader) {
              auto n = call.body_reader->read(chunk, sizeof chunk);
              if (!n || *n == 0) break;
              body.append(chunk, *n);
            }
            const bool same = body.find_first_not_of(body.empty() ? '\0' : body[0]) == std::string::npos;
            sizes.push_back(same ? body.size() : 0);
          }
          return calls.handle(std::move(call), reply);
        });
      });
  EXPECT_EQ(most_held, 2u) << "more than two bodies were under way at once";
  std::sort(sizes.begin(), sizes.end());
  const std::size_t base = 3 * 1024 * 1024;
  EXPECT_EQ(sizes, (std::vector<std::size_t>{base, base + 1, base + 2, base + 3, base + 4}));
  EXPECT_TRUE(calls.report("done"));
}

// A frame of another origin inside a permitted page gets nothing, even when its own origin has
// a set; a top page of an origin without the command in any of its sets is refused.
TEST(GtkBridge, RefusesCallersWhoseOriginDoesNotAgreeOrHasNoSet) {
  PageServer top, other;
  const std::string direct = R"(
    const call = async (name) => {
      const r = await fetch('qen://localhost/_qen/ipc/' + name, {method: 'POST', body: '{}',
                            headers: {'content-type': 'application/json'}});
      return {status: r.status, text: await r.text()};
    };)";
  other.page("/frame", "<!doctype html><script>" + direct + R"(
    (async () => {
      const out = {echo: await call('echo'), report: await call('report'), qen: typeof window.qen};
      parent.postMessage(out, '*');
    })();
  </script>)");
  other.page("/top", R"(<!doctype html><script>
    (async () => {
      let echo;
      try { echo = await qen.invoke('echo', {}); } catch (e) { echo = {error: e}; }
      await qen.invoke('report', {kind: 'other-top', echo});
    })();
  </script>)");
  // A form cannot post to the endpoint as a navigation (which would change the view's address to
  // the built-in origin and carry a body of the page's making).
  top.page("/form", R"(<!doctype html><body><form method="post" enctype="text/plain"
      action="qen://localhost/_qen/ipc/report"><input name='{"kind":"form","x":"' value='"}'></form><script>
    addEventListener('load', async () => {
      document.forms[0].submit();
      await qen.invoke('report', {kind: 'after-form'});
      await qen.invoke('report', {kind: 'final', at: location.href});
    });
  </script>)");
  top.page("/", R"(<!doctype html><script>
    addEventListener('message', (e) => qen.invoke('report', {kind: 'frame', out: e.data}));
  </script><iframe src=")" +
                    other.origin() + R"(/frame"></iframe>)");
  Calls calls;
  std::vector<PermissionSet> sets = {grant("client-0", {top.origin() + "/*"}, {"allow-echo", "allow-report"}),
                                     grant("client-1", {other.origin() + "/*"}, {"allow-report"})};
  run_scenario(top.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    wait_until([&] { return calls.report("frame"); });
    ASSERT_TRUE(toolkit.navigate("main", other.origin() + "/top"));
    wait_until([&] { return calls.report("other-top"); });
    ASSERT_TRUE(toolkit.navigate("main", top.origin() + "/form"));
    wait_until([&] { return calls.report("final"); });
    EXPECT_EQ(toolkit.view_url("main").value_or(""), top.origin() + "/form");
  });
  ASSERT_TRUE(calls.report("frame"));
  const Json& frame = (*calls.report("frame"))["out"];
  SCOPED_TRACE(frame.dump());
  EXPECT_EQ(frame["echo"]["status"], 403);
  EXPECT_EQ(frame["echo"]["text"], R"("not allowed: echo")");
  EXPECT_EQ(frame["report"]["status"], 403);
  EXPECT_EQ(frame["qen"], "undefined");  // the API lives in the top frame only
  ASSERT_TRUE(calls.report("other-top"));
  EXPECT_EQ((*calls.report("other-top"))["echo"]["error"], "not allowed: echo");
  EXPECT_TRUE(calls.origins.empty());
  for (const auto& r : calls.reports)
    EXPECT_TRUE(r.is_object()) << "a call without JSON arguments: " << r.dump();
}

// A view laid over the window, as a web app's is, gets no rights whatever it shows: the server's
// page, a built-in page, a page of another origin with a set of its own. Each page is allowed the
// same call in the window's own view, so only the view makes the difference.
TEST(GtkBridge, AViewOverTheWindowIsRefusedWhateverItShows) {
  PageServer server, other;
  const std::string page = "<!doctype html><p>page</p>";
  server.page("/", page);
  server.page("/app", page);
  other.page("/app", page);
  Calls calls;
  std::vector<PermissionSet> sets = {grant("qen-desktop", {}, {"allow-echo"}, true),
                                     grant("client-0", {server.origin() + "/*"}, {"allow-echo"}),
                                     grant("client-1", {other.origin() + "/*"}, {"allow-echo"})};
  const std::string call =
      "try { await qen.invoke('echo', {}); return 'allowed'; } catch (e) { return String(e); }";
  const std::vector<std::string> addresses = {server.origin() + "/app", "qen://localhost/index.html",
                                              other.origin() + "/app"};
  std::map<std::string, std::string> over, own;
  const auto answer = [&](WebKitWebView* view) {
    auto ran = run_in_page(view, call);
    return ran ? *ran : ran.error_text();
  };
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    for (const std::string& address : addresses) {
      ViewOptions app;
      app.label = "webapp-demo";
      app.url = address;
      app.bounds = Bounds{0, 0, 200, 100};
      ASSERT_TRUE(create_view_now(toolkit, "main", app));
      WebKitWebView* main = main_web_view();
      WebKitWebView* laid = nullptr;
      for (WebKitWebView* view : all_web_views()) {
        if (view != main) laid = view;
      }
      ASSERT_TRUE(laid && wait_loaded(laid, address)) << address;
      over[address] = answer(laid);
      ASSERT_TRUE(toolkit.close_view("webapp-demo"));
      ASSERT_TRUE(toolkit.navigate("main", address));
      ASSERT_TRUE(wait_loaded(main, address)) << address;
      own[address] = answer(main);
    }
  });
  for (const std::string& address : addresses) {
    EXPECT_EQ(over[address], "not allowed: echo") << address << " over the window";
    EXPECT_EQ(own[address], "allowed") << address << " in the window's own view";
  }
}

// The real dispatcher behind the real bridge: a built-in page's calls with arguments the command
// table refuses, and a name that differs from a command only in case, come back to the page as
// the dispatcher's texts, and nothing of the setting is written.
TEST(GtkDispatcher, ArgumentErrorsAndUnknownNamesReachTheBuiltInPage) {
  struct Case {
    std::string command, args;  // args is a JS expression
    std::string error;          // empty: the call answers with a value
  };
  const std::vector<Case> cases{
      {"server_info", "{}", ""},
      {"set_server", "{}", "invalid args for command set_server: key url is missing"},
      {"set_server", "{url: 42}", "invalid args for command set_server: key url must be a string"},
      {"set_server", "{url: null}", "invalid args for command set_server: key url must be a string"},
      {"Set_Server", "{url: 'x'}", "command not found: Set_Server"},
  };
  std::string script = R"JS(
    if (!window.qen || typeof window.qen.invoke !== 'function') return JSON.stringify('no window.qen');
    const settle = async (p) => { try { return {value: await p}; } catch (e) { return {error: e}; } };
    const out = [];
  )JS";
  for (const auto& c : cases) {
    script += "out.push(await settle(window.qen.invoke('" + c.command + "', " + c.args + ")));\n";
  }
  script += "return JSON.stringify(out);";

  const std::string page = "qen://localhost/index.html";
  const fs::path data_dir = scratch_dir() / "data" / std::string(identity::bundle_identifier);
  const fs::path server_file = data_dir / "server.json";
  ASSERT_FALSE(fs::exists(server_file));
  Calls unused;
  Json answers;
  std::string view_url_after;
  const shell::Shell shell;
  run_scenario(
      page, shell.config().permission_sets, unused,
      [&](Toolkit& toolkit) {
        ASSERT_EQ(toolkit.data_dir().value_or(fs::path()), data_dir) << "not the test's own data folder";
        WebKitWebView* view = main_web_view();
        ASSERT_TRUE(view) << "no web view in the window";
        ASSERT_TRUE(wait_loaded(view, page)) << "the setup page did not load";
        auto ran = run_in_page(view, script);
        ASSERT_TRUE(ran) << ran.error_text();
        answers = Json::parse(*ran, nullptr, false);
        view_url_after = toolkit.view_url("main").value_or("");
      },
      [&shell](Application& app, ViewOptions&) { app.set_command_handler(shell.command_handler(app)); });
  ASSERT_TRUE(answers.is_array()) << answers.dump();
  ASSERT_EQ(answers.size(), cases.size()) << answers.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("qen.invoke('" + c.command + "', " + c.args + ") answered " + answers[i].dump());
    if (c.error.empty()) {
      EXPECT_TRUE(answers[i].contains("value"));
      EXPECT_FALSE(answers[i].contains("error"));
    } else {
      EXPECT_EQ(answers[i].value("error", Json()), c.error);
    }
  }
  EXPECT_EQ(view_url_after, page) << "a refused call moved the view";
  EXPECT_FALSE(fs::exists(server_file)) << "a refused call wrote the setting";
}

// While a server switch's load is in flight the view already names the server's address, but the
// committed document is still the setup page. Its calls carry no Origin header, and are judged as
// the built-in page they come from, not as the server page the address names: a call only the
// server's set allows is refused, and the switch goes on to the server.
TEST(GtkDispatcher, TheSetupPageStaysItselfWhileTheSwitchToAServerIsInFlight) {
  PageServer server;
  server.page("/", "<!doctype html><title>server</title><p>server page</p>");
  server.hold("/");
  const std::string page = "qen://localhost/index.html";
  const std::string server_page = server.origin() + "/";
  const fs::path server_file =
      scratch_dir() / "data" / std::string(identity::bundle_identifier) / "server.json";
  // Sent by the committed setup page itself: a same-origin POST, so no Origin header.
  const std::string calls = R"JS(
    const endpoint = 'qen://localhost/_qen/ipc/choose_server';
    const out = {};
    try {
      const r = await fetch(endpoint, {method: 'POST', keepalive: true, body: '{}',
                                       headers: {'content-type': 'application/json'}});
      out.fetch = {status: r.status, body: await r.text()};
    } catch (e) { out.fetch = {error: String(e)}; }
    try {
      const x = new XMLHttpRequest();
      x.open('POST', endpoint, false);
      x.setRequestHeader('content-type', 'application/json');
      x.send('{}');
      out.xhr = {status: x.status, body: x.responseText};
    } catch (e) { out.xhr = {error: String(e)}; }
    out.href = location.href;
    return JSON.stringify(out);
  )JS";

  Calls unused;
  std::string set_answer, uri_during, uri_after_calls, href_at_end, view_url_at_end;
  Json answers;
  const shell::Shell shell;
  run_scenario(
      page, shell.config().permission_sets, unused,
      [&](Toolkit& toolkit) {
        WebKitWebView* view = main_web_view();
        ASSERT_TRUE(view) << "no web view in the window";
        ASSERT_TRUE(wait_loaded(view, page)) << "the setup page did not load";
        // The switch's load may start before the page has read the answer; the engine then fails
        // the page's fetch, which the bridge rejects with "Load failed".
        auto set =
            run_in_page(view, "try { return JSON.stringify(await window.qen.invoke('set_server', {url: '" +
                                  server.origin() + "'})); } catch (e) { return String(e); }");
        ASSERT_TRUE(set) << set.error_text();
        set_answer = *set;
        ASSERT_TRUE(wait_for([&] { return server.held_requests() > 0; }))
            << "the server's page was not asked for";
        const char* uri = webkit_web_view_get_uri(view);
        uri_during = uri ? uri : "";
        auto ran = run_in_page(view, calls);
        ASSERT_TRUE(ran) << ran.error_text();
        answers = Json::parse(*ran, nullptr, false);
        uri = webkit_web_view_get_uri(view);
        uri_after_calls = uri ? uri : "";
        server.release();
        ASSERT_TRUE(wait_loaded(view, server_page)) << "the view did not end on the server's page";
        auto href = run_in_page(view, "return location.href;");
        ASSERT_TRUE(href) << href.error_text();
        href_at_end = *href;
        view_url_at_end = toolkit.view_url("main").value_or("");
      },
      [&shell](Application& app, ViewOptions&) { app.set_command_handler(shell.command_handler(app)); });

  EXPECT_TRUE(set_answer == "null" || set_answer == "Load failed") << set_answer;
  EXPECT_EQ(uri_during, server_page) << "the switch's load did not name the server's address at once";
  ASSERT_TRUE(answers.is_object()) << answers.dump();
  EXPECT_EQ(answers.value("href", ""), page) << "the calls did not come from the setup page";
  const Json refused = Json(std::string("not allowed: choose_server"));
  for (const char* way : {"fetch", "xhr"}) {
    SCOPED_TRACE(std::string(way) + " answered " + answers.value(way, Json()).dump());
    EXPECT_EQ(answers.value(way, Json()).value("status", 0), 403);
    EXPECT_EQ(Json::parse(answers.value(way, Json()).value("body", ""), nullptr, false), refused);
  }
  EXPECT_EQ(uri_after_calls, server_page) << "a refused call moved the view";
  EXPECT_EQ(href_at_end, server_page);
  EXPECT_EQ(view_url_at_end, server_page);
  auto content = files::read_whole_file(server_file);
  // The other tests of this run start without a chosen server.
  std::error_code ignored;
  fs::remove(server_file, ignored);
  ASSERT_TRUE(content) << content.error_text();
  EXPECT_EQ(Json::parse(*content, nullptr, false), (Json{{"url", server.origin()}})) << *content;
}

}  // namespace
}  // namespace qen::platform
