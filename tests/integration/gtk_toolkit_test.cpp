// The toolkit with real windows and a real engine: built-in pages under their policy, the page
// bridge's round trip, caller identification and events. Runs on a private X display.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "platform/gtk/application.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "support/xvfb.hpp"

namespace qen::platform {
namespace {

namespace fs = std::filesystem;

// run_scenario passes this policy to the application, and the built-in page test compares it whole
// with the header the page gets back. Inline styles are allowed but inline scripts are not, so the
// inline script of csp-test.html must stay unrun while csp-test.js, from the page's own origin,
// runs.
constexpr const char* k_csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The static is set on the first call and later calls return the same path. The process id in the
// name keeps parallel runs apart. A child started as an instance would get another path here, so
// it is told its folder through QEN_TEST_INSTANCE_DIR.
fs::path scratch_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qen-gtk-test-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The single-instance guard needs two processes on one session bus: this test binary, started
// again with QEN_TEST_INSTANCE set, plays the first or the later start instead of running tests.
std::string env_or(const char* name, const char* fallback) {
  // getenv gives null for an unset name, and a std::string must not be built from null. A name set
  // to an empty value is returned as it is, not replaced by the fallback.
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Plays one process of the single-instance test and returns its exit code: 3 when the application
// cannot be built, otherwise what run() gives. It talks to the parent test through two files in
// the shared folder, "ready" and "hand-over", and through that exit code.
int play_instance(const std::string& role) {
  auto app = gtk::create_application();
  const fs::path dir = env_or("QEN_TEST_INSTANCE_DIR", "/tmp");
  // Runs in the first instance with the later start's arguments and working directory. The file
  // holds the directory on its first line and then one argument per line, which is the order the
  // parent test compares.
  app->on_hand_over([dir](Toolkit& toolkit, const std::vector<std::string>& args, const std::string& cwd) {
    std::ofstream out(dir / "hand-over");
    out << cwd << "\n";
    for (const auto& arg : args) out << arg << "\n";
    out.close();
    (void)toolkit.unminimize_window("main");
    (void)toolkit.focus_window("main");
    // GTK gives the caller the list but not the windows in it. g_list_delete_link frees the
    // current node and returns the next, so the loop frees the list as it walks. Only windows that
    // belong to an application are destroyed; once the last of them is gone, the run ends.
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
      if (gtk_window_get_application(GTK_WINDOW(l->data))) gtk_widget_destroy(GTK_WIDGET(l->data));
    }
  });
  app->set_setup([dir, role](Toolkit& toolkit) -> Status {
    // A later start must hand over before it reaches its setup. If it gets here, the failure makes
    // its run end with a non-zero status, which the parent test sees.
    if (role != "first") return fail("the later start ran its setup");
    if (auto made = toolkit.create_window({"main", "QEN", {400, 300}, {}}); !made) return made;
    // The temporary stream is closed at the end of this statement. The file appears only after the
    // window exists, so the parent does not launch the later start before the first one has got
    // this far.
    std::ofstream(dir / "ready") << "ready\n";
    return {};
  });
  AppConfig config;
  // Both processes must use the same id, or they would not find each other on the bus. The parent
  // passes one built from its own process id.
  config.application_id = env_or("QEN_TEST_INSTANCE_ID", "app.tavu.qen.test.instance");
  config.window_state_file = ".window-state.json";
  if (auto built = app->build(config); !built) return 3;
  return app->run();
}

// Prepares the process once, before the first test, and clears up after the last. The steps in
// SetUp depend on their order: the instance role first, then the display, then the environment
// variables.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A child ends here without running a test. This comes before the lines below because they
    // would replace the bus address its parent gave it. _exit also skips the exit handlers and
    // static destructors of the test binary.
    if (const char* role = std::getenv("QEN_TEST_INSTANCE")) _exit(play_instance(role));
    display_ = std::make_unique<test::PrivateDisplay>();
    // Keep the engine's own folders out of the user's home, and no session bus: every run of
    // an application here is its own only instance.
    setenv("XDG_DATA_HOME", (scratch_dir() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch_dir() / "cache").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // The engine reads this from the environment, so it has to be set before the first web view is
    // made. It turns off rendering through shared graphics buffers.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
  void TearDown() override {
    display_.reset();
    // With an error_code, remove_all reports a failure instead of throwing, so a file that cannot
    // be deleted does not fail the run.
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
  }

 private:
  std::unique_ptr<test::PrivateDisplay> display_;
};
// The initialiser runs before main, which registers the environment before the tests start. The
// framework takes ownership of the object and deletes it, so nothing here may do so.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A loopback HTTP server with fixed pages, on a port of its own (an origin of its own). It is
// served by the event loop that the test iterates.
class PageServer {
 public:
  PageServer() : server_(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr))) {
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    // The list and the addresses in it belong to the caller, so both are freed here, after the
    // port has been read.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // With a null path the handler serves every request path. It gets this object as a bare
    // pointer, so the object must stay at its address while the server lives, which is why copying
    // is deleted.
    soup_server_add_handler(server_, nullptr, serve, this, nullptr);
  }
  // Held answers are let go before the server is disconnected, so no message stays paused and the
  // references in held_ are given back.
  ~PageServer() {
    release_held();
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Setting a path again replaces its route. The charset matters because the pages contain text
  // outside ASCII, such as 'grüße', which must decode as UTF-8.
  void page(const std::string& path, std::string html) {
    routes_[path] = {"text/html; charset=utf-8", std::move(html), {}};
  }
  // The disposition becomes a response header. With "attachment" in it, the engine downloads the
  // body instead of showing it.
  void file(const std::string& path, std::string body, std::string disposition) {
    routes_[path] = {"application/octet-stream", std::move(body), std::move(disposition)};
  }
  // Only the path given last is counted, since counted_ holds a single one. The body is just a few
  // characters and not a full picture: what matters is whether the request arrives.
  void counted(const std::string& path) {
    routes_[path] = {"image/gif", "GIF89a", {}};
    counted_ = path;
  }
  // Answers to `path` are kept back, the request taken but no byte of the answer sent, until
  // release(), so a load of it stays in flight for as long as the test needs.
  void hold(const std::string& path) { held_path_ = path; }
  // Clearing the path first means that later requests for it are answered at once, while those
  // already kept back are resumed by release_held().
  void release() {
    held_path_.clear();
    release_held();
  }
  // Counts requests since the server was made. Releasing them does not lower the number.
  int held_requests() const { return held_requests_; }
  // Pages report to "/report?..." by navigating there; each query is kept.
  const std::vector<std::map<std::string, std::string>>& reports() const { return reports_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int hits() const { return hits_; }

 private:
  struct Route {
    std::string type, body, disposition;
  };

  // Called by the event loop on the test's own thread, so the members need no lock. It tries
  // "/report" first, then the routes, and answers 404 for any other path.
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                    gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    if (std::string(path) == "/report") {
      std::map<std::string, std::string> values;
      GHashTableIter it;
      gpointer key, value;
      // The table is null when the address has no query; such a report is kept as an empty map.
      // Keys and values arrive already decoded.
      if (query) {
        g_hash_table_iter_init(&it, query);
        while (g_hash_table_iter_next(&it, &key, &value)) {
          values[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
      }
      self->reports_.push_back(std::move(values));
      // Status 204 carries no body, and a page that navigates here keeps its current document.
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    auto found = self->routes_.find(path);
    if (found == self->routes_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    if (path == self->counted_) ++self->hits_;
    soup_server_message_set_status(message, 200, nullptr);
    const Route& route = found->second;
    if (!route.disposition.empty()) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Disposition",
                                  route.disposition.c_str());
    }
    // The body is copied into the message, so the route may be replaced while an answer is still
    // paused or being sent.
    soup_server_message_set_response(message, route.type.c_str(), SOUP_MEMORY_COPY, route.body.data(),
                                     route.body.size());
    // The answer is complete at this point and is only kept from being sent. The extra reference
    // keeps the message alive until release_held() resumes it and gives the reference back.
    if (path == self->held_path_) {
      ++self->held_requests_;
      soup_server_message_pause(message);
      self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
    }
  }

  // Used by release() and by the destructor. Each message is resumed before its reference is
  // dropped, and the list is emptied so that a second call does nothing.
  void release_held() {
    for (SoupServerMessage* message : held_) {
      soup_server_message_unpause(message);
      g_object_unref(message);
    }
    held_.clear();
  }

  // An owned reference, given back in the destructor.
  SoupServer* server_;
  int port_ = 0;
  std::map<std::string, Route> routes_;
  std::vector<std::map<std::string, std::string>> reports_;
  std::string counted_;
  int hits_ = 0;
  std::string held_path_;
  // Each entry owns one reference, taken in serve() and dropped in release_held().
  std::vector<SoupServerMessage*> held_;
  int held_requests_ = 0;
};

// Each pass sleeps until the loop has something to run and then asks again. The condition must
// therefore be changed by something the loop runs, and there is no time limit; wait_for below has
// one.
void wait_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Commands of the test: `report` records what a page found, `echo` answers with what arrived,
// `fail` answers with an error.
struct Calls {
  // Arguments in order of arrival, with a null value for a call that had none.
  std::vector<Json> reports;
  std::vector<std::string> origins;
  std::vector<Reply> held;  // replies of `hold`, answered by the test

  // Returns false for a name it does not know and leaves the reply unused. The tests expect the
  // page to get "command not found" for such a name.
  bool handle(CommandCall call, Reply reply) {
    if (call.name == "report") {
      reports.push_back(call.arguments.value_or(Json()));
      reply.ok();
    } else if (call.name == "echo") {
      // A call without an Origin header is recorded as an empty string, so there is one entry for
      // each echo that arrived.
      origins.push_back(call.header("origin").value_or(""));
      // JSON arguments are sent back unchanged. Any other body is returned as a list of numbers
      // with two of its headers, so the page can show exactly what came through.
      if (call.arguments) {
        reply.ok(*call.arguments);
      } else {
        Json bytes = Json::array();
        // Going through unsigned char makes the byte 0xFF appear as 255 and not as a negative
        // number.
        for (unsigned char c : call.body) bytes.push_back(static_cast<int>(c));
        reply.ok(Json{{"bytes", bytes},
                      {"type", call.header("content-type").value_or("")},
                      {"x-test", call.header("x-test").value_or("")}});
      }
    } else if (call.name == "fail") {
      reply.error("boom");
    } else if (call.name == "hold") {
      // The stored copy leaves the call open after this function returns, so the test can answer
      // it later.
      held.push_back(reply);
    } else {
      return false;
    }
    return true;
  }
  // Gives the first report of that kind, or null. The pointer leads into the vector, so it may
  // dangle once another report is added; the tests read through it after the run has ended.
  const Json* report(const std::string& kind) const {
    for (const auto& r : reports) {
      if (r.value("kind", "") == kind) return &r;
    }
    return nullptr;
  }
};

// The members are filled by position, so their order must match PermissionSet. Each set is tied to
// "main", the label run_scenario gives both the window and the view. Built-in sets in these tests
// have no address patterns.
PermissionSet grant(const std::string& id, std::vector<std::string> patterns,
                    std::vector<std::string> permissions, bool builtin = false) {
  return PermissionSet{id, "", builtin, std::move(patterns), {"main"}, std::move(permissions)};
}

// Builds an application, opens window `main` with view `main` on `url`, runs `body` inside the
// start-up step, then closes the window, which ends the run.
int run_scenario(const std::string& url, std::vector<PermissionSet> sets, Calls& calls,
                 const std::function<void(Toolkit&)>& body,
                 const std::function<void(Application&, ViewOptions&)>& prepare = {}) {
  // Numbers the scenarios of this process so that each has an application id of its own. Process
  // 4321 uses "app.tavu.qen.test.p4321n1" for the first and "app.tavu.qen.test.p4321n2" for the
  // second.
  static int counter = 0;
  auto app = gtk::create_application();
  // The handler keeps only a reference, so `calls` must outlive the run.
  app->set_command_handler(
      [&calls](CommandCall call, Reply reply) { return calls.handle(std::move(call), reply); });
  ViewOptions view;
  view.label = "main";
  view.url = url;
  // This hook runs before the application is built and after the default command handler is set,
  // so it can register schemes, replace that handler or change the options of the main view.
  if (prepare) prepare(*app, view);
  // Everything is captured by reference. That holds because app->run() below returns before these
  // locals go out of scope.
  app->set_setup([&](Toolkit& toolkit) -> Status {
    if (auto made = toolkit.create_window({"main", "QEN", {800, 600}, {400, 300}}); !made) return made;
    if (auto made = toolkit.create_view("main", view); !made) return made;
    // The body iterates the event loop itself while start-up is still in progress. A failed ASSERT
    // inside it leaves only the body, so the windows below are still destroyed and the run still
    // ends.
    body(toolkit);
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
      if (gtk_window_get_application(GTK_WINDOW(l->data))) gtk_widget_destroy(GTK_WIDGET(l->data));
    }
    return {};
  });
  AppConfig config;
  config.application_id = "app.tavu.qen.test.p" + std::to_string(getpid()) + "n" + std::to_string(++counter);
  config.window_state_file = ".window-state.json";
  config.builtin_pages_csp = k_csp;
  config.permission_sets = std::move(sets);
  // Without a built application there is nothing to run. The failure is recorded here because some
  // callers ignore the returned status.
  if (auto built = app->build(config); !built) {
    ADD_FAILURE() << built.error_text();
    return -1;
  }
  return app->run();
}

// Everything a page can give the bridge, and every way a call can end.
TEST(GtkBridge, RoundTripsArgumentsBytesAndErrors) {
  PageServer server;
  // `settle` turns each outcome into an object with either `value` or `error`, so one failed call
  // does not stop the script. The buffer holds all 256 byte values to show that no text conversion
  // touches it, and subarray(250) must send its own 6 bytes and not the whole buffer behind it.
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
  // server_info is granted only to the built-in set, so the http page is told "not allowed".
  // Server_Info differs in case and gets "command not found" instead: the two refusals have
  // different texts.
  std::vector<PermissionSet> sets = {
      grant("builtin", {}, {"allow-server-info"}, true),
      grant("client-0", {server.origin() + "/*"}, {"allow-echo", "allow-report", "allow-fail"})};
  int status = run_scenario(server.origin() + "/", sets, calls,
                            [&](Toolkit&) { wait_until([&] { return calls.report("done"); }); });
  EXPECT_EQ(status, 0);
  // report() may return null, so this must hold before the next line dereferences it.
  ASSERT_TRUE(calls.report("done"));
  const Json& out = *calls.report("done");
  SCOPED_TRACE(out.dump());
  EXPECT_EQ(out["json"]["value"], Json::parse(R"({"a":1,"text":"grüße","list":[true,null]})"));
  Json all = Json::array();
  for (int i = 0; i < 256; i++) all.push_back(i);
  EXPECT_EQ(out["raw"]["value"]["bytes"], all);
  // The page gave no content type for the plain buffer, so this is the one it is sent with. The
  // blob below keeps its own type.
  EXPECT_EQ(out["raw"]["value"]["type"], "application/octet-stream");
  EXPECT_EQ(out["raw"]["value"]["x-test"], "yes");
  EXPECT_EQ(out["view"]["value"]["bytes"], Json::parse("[250,251,252,253,254,255]"));
  EXPECT_EQ(out["blob"]["value"]["bytes"], Json::parse("[0,1,2]"));
  EXPECT_EQ(out["blob"]["value"]["type"], "application/pdf");
  EXPECT_EQ(out["failed"]["error"], "boom");
  EXPECT_EQ(out["refused"]["error"], "not allowed: server_info");
  EXPECT_EQ(out["unknown"]["error"], "command not found: Server_Info");
  // rfind with position 0 tests only the start of the text. What follows comes from the JSON
  // parser and is not compared.
  EXPECT_EQ(out["badjson"]["error"].get<std::string>().rfind("invalid arguments: ", 0), 0u);
  EXPECT_EQ(out["array"]["error"], "invalid arguments: expected an object");
  // The page assigned null to window.qen and then tried to redefine it, and the bridge must still
  // be there.
  EXPECT_EQ(out["kept"], true);
  // The engine sets the Origin header of a POST from an http page to the page's origin.
  ASSERT_FALSE(calls.origins.empty());
  EXPECT_EQ(calls.origins.front(), server.origin());
}

// A call whose view is closed while its command still runs is answered into the void: the
// answer, from another thread, reaches a request whose view is gone, and nothing else is touched.
TEST(GtkBridge, AnAnswerForAClosedViewGoesNowhere) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>qen.invoke('hold', {});</script>)");
  Calls calls;
  std::vector<PermissionSet> sets = {grant("client-0", {server.origin() + "/*"}, {"allow-hold"})};
  int status = run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    // Once the reply is stored, the command is running and unanswered, which is the state in which
    // the view has to be closed.
    wait_until([&] { return !calls.held.empty(); });
    ASSERT_TRUE(toolkit.close_view("main"));
    // The thread has its own copy of the reply, and join() makes sure the answer has been given
    // before the test goes on.
    std::thread([reply = calls.held.front()] { reply.ok(Json("late")); }).join();
    // Drops the copy the test still holds, so no reply is left over when the run ends.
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

// A frame of another origin inside a permitted page gets nothing, even when its own origin has
// a set; a top page of an origin without the command in any of its sets is refused.
TEST(GtkBridge, RefusesCallersWhoseOriginDoesNotAgreeOrHasNoSet) {
  // The two servers differ only in their port, which is enough to make them different origins.
  PageServer top, other;
  // The frame has no window.qen, so it calls the endpoint with fetch. This also shows the raw
  // status and body, which qen.invoke would turn into a value or an error.
  const std::string direct = R"(
    const call = async (name) => {
      const r = await fetch('qen://localhost/_qen/ipc/' + name, {method: 'POST', body: '{}',
                            headers: {'content-type': 'application/json'}});
      return {status: r.status, text: await r.text()};
    };)";
  // The frame's own report is expected to be refused, so it posts its findings to the parent,
  // whose message listener reports them.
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
  // The second server may report but not echo. Its page must be refused both commands as a frame,
  // although its set has one of them; as the top page it must be refused only echo.
  std::vector<PermissionSet> sets = {grant("client-0", {top.origin() + "/*"}, {"allow-echo", "allow-report"}),
                                     grant("client-1", {other.origin() + "/*"}, {"allow-report"})};
  // Each step waits for the current page's last report before it navigates on, so no call is cut
  // off by the next load.
  run_scenario(top.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    wait_until([&] { return calls.report("frame"); });
    ASSERT_TRUE(toolkit.navigate("main", other.origin() + "/top"));
    wait_until([&] { return calls.report("other-top"); });
    ASSERT_TRUE(toolkit.navigate("main", top.origin() + "/form"));
    wait_until([&] { return calls.report("final"); });
    // The form's submission must not have moved the view to the built-in origin.
    EXPECT_EQ(toolkit.view_url("main").value_or(""), top.origin() + "/form");
  });
  ASSERT_TRUE(calls.report("frame"));
  const Json& frame = (*calls.report("frame"))["out"];
  SCOPED_TRACE(frame.dump());
  EXPECT_EQ(frame["echo"]["status"], 403);
  // The raw body is a JSON string and so includes the quotation marks. qen.invoke gives the page
  // the bare text, as the check on "other-top" shows.
  EXPECT_EQ(frame["echo"]["text"], R"("not allowed: echo")");
  EXPECT_EQ(frame["report"]["status"], 403);
  EXPECT_EQ(frame["qen"], "undefined");  // the API lives in the top frame only
  ASSERT_TRUE(calls.report("other-top"));
  EXPECT_EQ((*calls.report("other-top"))["echo"]["error"], "not allowed: echo");
  // The echo command records every call that reaches it, so an empty list shows that each one was
  // refused before the handler.
  EXPECT_TRUE(calls.origins.empty());
  // The form would send its field as name, equals sign and value: {"kind":"form","x":"="}. It goes
  // as plain text, not as JSON, so a post that got through would be recorded without arguments and
  // fail this check.
  for (const auto& r : calls.reports)
    EXPECT_TRUE(r.is_object()) << "a call without JSON arguments: " << r.dump();
}

TEST(GtkBridge, DeliversEventsToListenersUntilTheyStop) {
  PageServer server;
  // The first listener reports the event, removes itself and only then reports 'stopped'. The test
  // can thus wait until the removal is complete before it emits the event again.
  server.page("/", R"(<!doctype html><script>
    (async () => {
      let stop;
      stop = await qen.listen('browser-sign-in', async (payload) => {
        await qen.invoke('report', {kind: 'event', payload});
        await stop();
        await qen.invoke('report', {kind: 'stopped'});
      });
      await qen.listen('other', (payload) => qen.invoke('report', {kind: 'other', payload}));
      await qen.invoke('report', {kind: 'listening'});
    })();
  </script>)");
  server.page("/next", R"(<!doctype html><script>
    qen.listen('other', (payload) => qen.invoke('report', {kind: 'other-next', payload}))
        .then(() => qen.invoke('report', {kind: 'listening-next'}));
  </script>)");
  Calls calls;
  std::vector<PermissionSet> sets = {
      grant("client-0", {server.origin() + "/*"}, {"allow-report", "allow-listen", "allow-unlisten"})};
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    wait_until([&] { return calls.report("listening"); });
    toolkit.emit("browser-sign-in", Json{{"to", "https://a.example/"}, {"token", "t"}, {"error", nullptr}});
    wait_until([&] { return calls.report("stopped"); });
    // Nobody should receive this one. The event "other" goes out after it, so once that has been
    // reported, a wrongly delivered second sign-in would already be expected in the list.
    toolkit.emit("browser-sign-in", Json{{"to", "second"}, {"token", nullptr}, {"error", nullptr}});
    toolkit.emit("other", 7);
    wait_until([&] { return calls.report("other"); });
    // The next page listens as its first act, while the engine may still be reporting the load.
    ASSERT_TRUE(toolkit.navigate("main", server.origin() + "/next"));
    wait_until([&] { return calls.report("listening-next"); });
    toolkit.emit("other", 8);
    wait_until([&] { return calls.report("other-next"); });
  });
  std::vector<std::string> kinds;
  for (const auto& r : calls.reports) kinds.push_back(r.value("kind", ""));
  // The whole list is compared, so extra deliveries fail as well: "event" must appear once, and
  // "other" once although the event was emitted again for the second page.
  EXPECT_EQ(kinds, (std::vector<std::string>{"listening", "event", "stopped", "other", "listening-next",
                                             "other-next"}));
  ASSERT_TRUE(calls.report("event"));
  EXPECT_EQ((*calls.report("event"))["payload"],
            Json::parse(R"({"to":"https://a.example/","token":"t","error":null})"));
  EXPECT_EQ((*calls.report("other"))["payload"], 7);
}

// Extra built-in files for the test, laid beside the real ones under the same resource path.
void register_test_pages(const std::string& foreign_image) {
  fs::path dir = scratch_dir() / "resources";
  fs::create_directories(dir);
  std::ofstream(dir / "csp-test.html") << R"(<!doctype html><html><head>
    <link rel="stylesheet" href="setup.css"><script src="csp-test.js"></script></head><body>
    <script>window.inlineRan = true;</script>
    <img id="foreign" src=")" << foreign_image
                                       << R"("><img id="own" src="csp-test.svg"></body></html>)";
  // Load and error events of images do not bubble, so the listeners use the capture phase. The
  // script sits in the head and is in place before the images are parsed. The closing echo tells
  // the test that the report has been sent.
  std::ofstream(dir / "csp-test.js") << R"(
    const loaded = {};
    document.addEventListener('load', (e) => { if (e.target.id) loaded[e.target.id] = true; }, true);
    document.addEventListener('error', (e) => { if (e.target.id) loaded[e.target.id] = false; }, true);
    addEventListener('load', async () => {
      const probe = async (path) => {
        const r = await fetch(path);
        return {status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy')};
      };
      const img = (id) => loaded[id] === true;
      await qen.invoke('report', {kind: 'csp', inline: window.inlineRan === true, foreign: img('foreign'),
        own: img('own'), page: await probe('csp-test.html'), svg: await probe('csp-test.svg'), css: await probe('setup.css'),
        missing: await probe('no-such-page.html'), outside: await probe('../js/qen-bridge.js')});
      await qen.invoke('echo', {});
    });)";
  std::ofstream(dir / "csp-test.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  // The prefix must be the one the real setup pages use, since the test page loads setup.css from
  // beside it.
  std::ofstream(dir / "test.gresource.xml")
      << R"(<?xml version="1.0" encoding="UTF-8"?><gresources><gresource prefix="/app/tavu/qen/setup">)"
      << "<file>csp-test.html</file><file>csp-test.js</file><file>csp-test.svg</file></gresource></"
         "gresources>";
  std::string command = "glib-compile-resources --sourcedir=" + dir.string() +
                        " --target=" + (dir / "test.gresource").string() + " " +
                        (dir / "test.gresource.xml").string();
  // The compiler has to finish without error before its output can be loaded below.
  ASSERT_EQ(std::system(command.c_str()), 0);
  GError* error = nullptr;
  GResource* resource = g_resource_load((dir / "test.gresource").c_str(), &error);
  ASSERT_TRUE(resource) << error->message;
  // Registration is for the whole process, so these pages stay available to the tests that run
  // after this one.
  g_resources_register(resource);
}

TEST(GtkBuiltinPages, ServeTheirFilesUnderThePolicy) {
  PageServer server;
  server.counted("/pixel.gif");
  register_test_pages(server.origin() + "/pixel.gif");
  Calls calls;
  std::vector<PermissionSet> sets = {grant("qen-desktop", {}, {"allow-report", "allow-echo"}, true)};
  // Waits for the echo and not for the report, because the page sends the echo last and its origin
  // is checked below.
  run_scenario("qen://localhost/csp-test.html", sets, calls,
               [&](Toolkit&) { wait_until([&] { return !calls.origins.empty(); }); });
  ASSERT_TRUE(calls.report("csp"));
  const Json& out = *calls.report("csp");
  SCOPED_TRACE(out.dump());
  EXPECT_EQ(out["inline"], false);
  EXPECT_EQ(out["foreign"], false);
  // The policy must stop the request itself: the other server is not even asked for the image.
  EXPECT_EQ(server.hits(), 0);
  EXPECT_EQ(out["own"], true);
  EXPECT_EQ(out["page"]["status"], 200);
  EXPECT_EQ(out["page"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(out["page"]["csp"], k_csp);
  EXPECT_EQ(out["css"]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(out["svg"]["type"], "image/svg+xml");
  EXPECT_EQ(out["missing"]["status"], 404);
  // The browser resolves "../js/qen-bridge.js" to "/js/qen-bridge.js" before it asks. That address
  // must not be served, even though the bridge's script lies in the program's resources.
  EXPECT_EQ(out["outside"]["status"], 404);
  // A POST from a built-in page to the endpoint is same-origin: the engine sends no Origin.
  EXPECT_EQ(calls.origins.front(), "");
}

TEST(GtkApplication, FailedSetupEndsTheRunWithItsErrorAndNoWindow) {
  auto app = gtk::create_application();
  bool had_window = false;
  // The window is made before the failure on purpose, to show that a failing setup does not leave
  // it behind.
  app->set_setup([&](Toolkit& toolkit) -> Status {
    (void)toolkit.create_window({"main", "QEN", {800, 600}, {400, 300}});
    had_window = toolkit.has_window("main");
    return fail("grant failed");
  });
  AppConfig config;
  config.application_id = "app.tavu.qen.test.p" + std::to_string(getpid()) + "fail";
  config.window_state_file = ".window-state.json";
  ASSERT_TRUE(app->build(config));
  // Standard error is captured only around the run, so the text checked below comes from there.
  testing::internal::CaptureStderr();
  int status = app->run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("error while running QEN: grant failed\n"), std::string::npos) << err;
  EXPECT_TRUE(had_window);
  // The application object is still alive after its run, so its toolkit can be asked about the
  // window.
  EXPECT_FALSE(app->toolkit().has_window("main"));
}

}  // namespace
}  // namespace qen::platform

namespace qen::platform {
namespace {

// Views laid over the main view: their own profile with the private schemes registered on it,
// a place that follows set_view_bounds, the engine's language from the user's, and the hooks of
// the main view (navigation policy, new windows, downloads).
TEST(GtkViews, LayOverTheMainViewWithTheirOwnProfileAndHooks) {
  // Set before the application is made so the engine can pick it up. The first entry of the list
  // counts, and its underscore becomes a hyphen: "de_AT:en_US" is seen by the page as "de-AT".
  setenv("LANGUAGE", "de_AT:en_US", 1);
  PageServer server;
  // The page tries a new window, a link with its own target and a navigation, all from script and
  // without a user's click. The last goes to '/blocked', which the policy below refuses.
  server.page("/", R"(<!doctype html><script>
    addEventListener('load', async () => {
      await qen.invoke('report', {kind: 'ready'});
      window.open('https://example.org/elsewhere', '_blank');
      const link = document.createElement('a');
      link.href = 'https://example.org/link';
      link.target = '_blank';
      document.body.append(link);
      link.click();
      location.href = '/blocked';
    });
  </script>)");
  server.file("/file.bin", "downloaded bytes", "attachment; filename=\"file.bin\"");
  // The laid-over page reports to the test's server by fetch. Being of another origin it uses
  // 'no-cors', which lets the request out although the page cannot read the answer.
  const std::string app_page = R"(<!doctype html><script>
    const report = (values) =>
        fetch(')" + server.origin() +
                               R"(/report?' + new URLSearchParams(values), {mode: 'no-cors'});
    addEventListener('load', async () => {
      const silent = (await fetch('dezara://app/silent')).status;
      report({silent, w: innerWidth, h: innerHeight, lang: navigator.language});
    });
    addEventListener('resize', () => report({w: innerWidth, h: innerHeight}));
    document.addEventListener('visibilitychange', () => report({shown: document.visibilityState}));
  </script>)";
  struct Seen {
    std::vector<std::string> new_windows, navigations, downloads, scheme_views;
  } seen;
  Calls calls;
  fs::path downloads = scratch_dir() / "downloads";
  fs::create_directories(downloads);
  auto prepare = [&](Application& app, ViewOptions& view) {
    // The handler's copy of the responder goes away when it returns, leaving the thread's copy.
    // For "/silent" that one is dropped unused, and the page must then see status 500 and not wait
    // without end.
    app.register_scheme("dezara", [&seen, app_page](SchemeRequest request, SchemeResponder respond) {
      seen.scheme_views.push_back(request.view_label);
      // Answered from a thread of its own, or, for "silent", dropped there unanswered.
      std::thread([request, respond, app_page]() mutable {
        if (request.url.find("/silent") != std::string::npos) return;
        respond(SchemeResponse{200, "text/html", {}, app_page});
      }).detach();
    });
    view.new_window = [&seen](const std::string& url) { seen.new_windows.push_back(url); };
    // Records every address it is asked about and allows all but those containing "/blocked".
    view.navigation_policy = [&seen](const std::string& url) {
      seen.navigations.push_back(url);
      return url.find("/blocked") == std::string::npos;
    };
    // The returned path is where the download is stored, so "file.bin" must end up as
    // "saved-file.bin" in the test's folder.
    view.download = [&seen, downloads](const std::string& name) -> std::optional<fs::path> {
      seen.downloads.push_back(name);
      return downloads / ("saved-" + name);
    };
  };
  std::vector<PermissionSet> sets = {grant("client-0", {server.origin() + "/*"}, {"allow-report"})};
  run_scenario(
      server.origin() + "/", sets, calls,
      [&](Toolkit& toolkit) {
        // Waits for at least two questions to the policy. The loop is then drained so that
        // whatever the refused navigation still causes has happened before the address is checked.
        wait_until([&] { return seen.navigations.size() >= 2; });
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(toolkit.view_url("main").value_or(""), server.origin() + "/");

        ViewOptions app_view;
        app_view.label = "webapp-x";
        app_view.url = "dezara://app/index.html";
        // The page should measure 300 by 200, the size given here; 10 and 20 are its position in
        // the window.
        app_view.bounds = Bounds{10, 20, 300, 200};
        app_view.profile_dir = scratch_dir() / "profiles" / "x";
        ASSERT_TRUE(toolkit.create_view("main", app_view));
        EXPECT_FALSE(toolkit.create_view("main", app_view)) << "a second view of the same label";
        wait_until([&] { return server.reports().size() >= 1; });
        ASSERT_TRUE(toolkit.set_view_bounds("webapp-x", Bounds{0, 0, 320, 240}));
        // Only the newest report counts, since sizes in between may be reported on the way.
        // Visibility reports have no "w", so its presence is tested first; "h" is sent together
        // with it.
        wait_until([&] {
          const auto& last = server.reports().back();
          return last.count("w") && last.at("w") == "320" && last.at("h") == "240";
        });
        auto last_shown = [&](const char* state) {
          const auto& last = server.reports().back();
          return last.count("shown") && last.at("shown") == state;
        };
        ASSERT_TRUE(toolkit.hide_view("webapp-x"));
        wait_until([&] { return last_shown("hidden"); });
        ASSERT_TRUE(toolkit.show_view("webapp-x"));
        wait_until([&] { return last_shown("visible"); });
        ASSERT_TRUE(toolkit.close_view("webapp-x"));
        EXPECT_FALSE(toolkit.has_view("webapp-x"));

        // The answer is marked as an attachment, so this navigation ends in the download hook.
        ASSERT_TRUE(toolkit.navigate("main", server.origin() + "/file.bin"));
        // Asked again after each turn of the loop until the file has its full content. When the
        // file cannot be read, the && stops before a string is built from a null pointer, and
        // g_free accepts null.
        wait_until([&] {
          gchar* text = nullptr;
          bool done = g_file_get_contents((downloads / "saved-file.bin").c_str(), &text, nullptr, nullptr) &&
                      std::string(text) == "downloaded bytes";
          g_free(text);
          return done;
        });
      },
      prepare);
  // Later tests in this process should not inherit the language.
  unsetenv("LANGUAGE");

  // Both requests came from the page's script, not from the user: nothing is handed on.
  EXPECT_EQ(seen.new_windows, std::vector<std::string>{});
  std::map<std::string, std::string> first;
  // Only the report sent on load carries "silent", which tells it apart from the reports on
  // resizing and visibility.
  for (const auto& r : server.reports()) {
    if (r.count("silent")) first = r;
  }
  ASSERT_TRUE(first.count("silent"));
  EXPECT_EQ(first.at("silent"), "500");
  EXPECT_EQ(first.at("w"), "300");
  EXPECT_EQ(first.at("h"), "200");
  EXPECT_EQ(first.at("lang"), "de-AT");
  ASSERT_FALSE(seen.scheme_views.empty());
  EXPECT_EQ(seen.scheme_views.front(), "webapp-x");
  EXPECT_EQ(seen.downloads, std::vector<std::string>{"file.bin"});
}

}  // namespace
}  // namespace qen::platform

namespace qen::platform {
namespace {

// Copies this process's environment but swaps the bus address, which SetUp had pointed at nothing.
// The id uses this process's number, so the two children started from here share it.
std::vector<std::string> instance_env(const std::string& role, const std::string& bus, const fs::path& dir) {
  std::vector<std::string> env;
  gchar** all = g_get_environ();
  for (gchar** e = all; *e; ++e) {
    if (!g_str_has_prefix(*e, "DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
  }
  g_strfreev(all);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  env.push_back("QEN_TEST_INSTANCE=" + role);
  env.push_back("QEN_TEST_INSTANCE_DIR=" + dir.string());
  env.push_back("QEN_TEST_INSTANCE_ID=app.tavu.qen.test.single" + std::to_string(getpid()));
  return env;
}

// The result points into the given strings and ends with the null that spawning needs. The strings
// must outlive it and stay unchanged; taking them by non-const reference also keeps temporaries
// out.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

TEST(GtkApplication, ALaterStartHandsOverToTheFirstAndEndsWithZero) {
  const fs::path dir = scratch_dir() / "single-instance";
  fs::create_directories(dir);

  // A session bus of the test's own.
  gchar* out = nullptr;
  gint wait_status = 0;
  // With --fork the command returns once the bus is running. It prints the address on the first
  // line and the process id on the second, and both are read from that output below.
  const gchar* daemon_argv[] = {"dbus-daemon",       "--session",     "--fork",
                                "--print-address=1", "--print-pid=1", nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(daemon_argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                           nullptr, &out, nullptr, &wait_status, nullptr));
  std::string printed = out ? out : "";
  g_free(out);
  std::string bus = printed.substr(0, printed.find('\n'));
  // atoi gives 0 when there is no number. The check before kill() relies on this, because
  // signalling process 0 would hit the test's own process group.
  pid_t daemon = std::atoi(printed.substr(printed.find('\n') + 1).c_str());
  ASSERT_FALSE(bus.empty());

  std::vector<std::string> first_argv = {"/proc/self/exe"};
  // The link is resolved here because the full path becomes the child's first argument, and the
  // hand-over is compared with it at the end.
  first_argv[0] = fs::read_symlink("/proc/self/exe").string();
  auto first_env = instance_env("first", bus, dir);
  GPid first = 0;
  auto first_args = c_strings(first_argv);
  auto first_envp = c_strings(first_env);
  // The child must not be reaped by GLib, or waitpid below could not collect its exit status.
  ASSERT_TRUE(g_spawn_async(nullptr, first_args.data(), first_envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                            nullptr, &first, nullptr));
  while (!fs::exists(dir / "ready")) g_usleep(20 * 1000);

  std::vector<std::string> later_argv = {first_argv[0], "/tmp/a-document.pdf"};
  auto later_env = instance_env("later", bus, dir);
  auto later_args = c_strings(later_argv);
  auto later_envp = c_strings(later_env);
  gint later_status = -1;
  // The later start runs in "/", so the directory it hands over can be told from the test's own.
  // The call returns when that process has ended.
  ASSERT_TRUE(g_spawn_sync("/", later_args.data(), later_envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr,
                           nullptr, nullptr, &later_status, nullptr));
  int first_status = -1;
  // The first process ends by itself: its hand-over handler destroys the window. Waiting for it
  // also means the "hand-over" file is complete when it is read.
  waitpid(first, &first_status, 0);
  g_spawn_close_pid(first);
  if (daemon > 0) kill(daemon, SIGTERM);

  EXPECT_TRUE(WIFEXITED(later_status) && WEXITSTATUS(later_status) == 0) << later_status;
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << first_status;
  std::ifstream handed(dir / "hand-over");
  std::vector<std::string> lines;
  for (std::string line; std::getline(handed, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"/", first_argv[0], "/tmp/a-document.pdf"}));
}

}  // namespace
}  // namespace qen::platform

namespace qen::platform {
namespace {

// Walks to the end even after a match, because the walk also frees the list. It returns null when
// there is no such window, and the caller does not own the result.
GtkWindow* application_window() {
  GtkWindow* found = nullptr;
  for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
    if (gtk_window_get_application(GTK_WINDOW(l->data))) found = GTK_WINDOW(l->data);
  }
  return found;
}

// The main view fills the window's content area and follows its size, down to the minimum.
TEST(GtkViews, TheMainViewFollowsTheWindowDownToItsMinimumSize) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    const report = () => qen.invoke('report', {kind: 'size', w: innerWidth, h: innerHeight});
    addEventListener('load', report);
    addEventListener('resize', report);
  </script>)");
  Calls calls;
  // Looks only at the latest report, because the window may pass through other sizes before it
  // settles.
  auto last_size = [&](int w, int h) {
    return !calls.reports.empty() && calls.reports.back()["w"] == w && calls.reports.back()["h"] == h;
  };
  std::vector<PermissionSet> sets = {grant("client-0", {server.origin() + "/*"}, {"allow-report"})};
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    EXPECT_EQ(toolkit.window_inner_size("main").value_or(Size{}), (Size{800, 600}));
    wait_until([&] { return last_size(800, 600); });
    gtk_window_resize(application_window(), 900, 700);
    wait_until([&] { return last_size(900, 700); });
    // This is below the minimum of 400 by 300 that run_scenario sets, so the window must stop
    // there.
    gtk_window_resize(application_window(), 100, 100);
    wait_until([&] { return last_size(400, 300); });
    EXPECT_EQ(toolkit.window_inner_size("main").value_or(Size{}), (Size{400, 300}));
  });
}

}  // namespace
}  // namespace qen::platform

namespace qen::platform {
namespace {

// Iterates the loop until `done` holds or `limit` has passed; the limit only keeps a broken run
// from hanging, it measures nothing.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // The steady clock is not moved by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + limit;
  // A blocking iteration returns only when some source fires; this one lets the limit be seen.
  guint tick = g_timeout_add(
      100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  // The timer keeps firing until it is removed, so it must not outlive the wait.
  g_source_remove(tick);
  // Asks once more, so a condition that comes true just as the time runs out still counts.
  return done();
}

// Searches depth first and leaves the first web view in `data`. The check at the top makes the
// remaining calls do nothing once one is found. gtk_container_forall also visits a container's
// internal children, which a plain walk over its children would skip.
void collect_web_view(GtkWidget* widget, gpointer data) {
  auto** found = static_cast<WebKitWebView**>(data);
  if (*found) return;
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    *found = WEBKIT_WEB_VIEW(widget);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect_web_view, data);
  }
}

WebKitWebView* main_web_view() {
  WebKitWebView* found = nullptr;
  if (GtkWindow* window = application_window()) collect_web_view(GTK_WIDGET(window), &found);
  return found;
}

// Waits until `view` has finished loading `address`.
bool wait_loaded(WebKitWebView* view, const std::string& address) {
  // A view that has not started loading also counts as not loading, so the address is compared
  // too. It is null until a load has been started.
  return wait_for([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && uri && address == uri;
  });
}

// Runs `body` as the body of an async function in the page's own world and gives back what its
// promise settles to, as text, or the engine's error.
Result<std::string> run_in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    Result<std::string> value = fail("the script did not finish");
  } outcome;
  // The body is a null-terminated string, hence the -1. The null world name selects the page's own
  // world, where window.qen can be seen; no arguments, source address or cancellation are passed.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // The call gives either a value, which is owned here and released after its text is
        // copied, or null with an error.
        if (value) {
          gchar* text = jsc_value_to_string(value);
          out->value = std::string(text ? text : "");
          g_free(text);
          g_object_unref(value);
        } else {
          out->value = fail(error ? error->message : "no value");
          if (error) g_error_free(error);
        }
        // Set last, so the wait below does not end before the outcome is filled in.
        out->done = true;
      },
      &outcome);
  if (!wait_for([&] { return outcome.done; })) return fail("the script did not finish");
  return outcome.value;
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
  // Adds one line per case, for example out.push(await settle(window.qen.invoke('set_server',
  // {url: 42}))); The calls run one after another, so answer i belongs to case i.
  for (const auto& c : cases) {
    script += "out.push(await settle(window.qen.invoke('" + c.command + "', " + c.args + ")));\n";
  }
  script += "return JSON.stringify(out);";

  const std::string page = "qen://localhost/index.html";
  // Follows from the XDG_DATA_HOME that SetUp set. The scenario checks it against the toolkit's
  // answer before any command is called, so a wrong folder ends the test before something is
  // written there.
  const fs::path data_dir = scratch_dir() / "data" / std::string(identity::bundle_identifier);
  const fs::path server_file = data_dir / "server.json";
  // The setting must not exist beforehand, or its absence at the end would show nothing.
  ASSERT_FALSE(fs::exists(server_file));
  // Needed only to satisfy run_scenario: the hook at the end replaces its handler with the shell's
  // own.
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
        // Parsing without exceptions gives a discarded value for bad text. That is not an array,
        // so the check after the run catches it.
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
      // If the call was answered with a value, the default null is compared and the test fails
      // with a readable message.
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
  // Keeps the server's page unanswered, so the switch stays in flight until release() is called.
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
        auto set = run_in_page(view, "return JSON.stringify(await window.qen.invoke('set_server', {url: '" +
                                         server.origin() + "'}));");
        ASSERT_TRUE(set) << set.error_text();
        set_answer = *set;
        // From here on the load of the server's page is truly under way: its request has arrived
        // and its answer is kept back.
        ASSERT_TRUE(wait_for([&] { return server.held_requests() > 0; }))
            << "the server's page was not asked for";
        const char* uri = webkit_web_view_get_uri(view);
        uri_during = uri ? uri : "";
        auto ran = run_in_page(view, calls);
        ASSERT_TRUE(ran) << ran.error_text();
        answers = Json::parse(*ran, nullptr, false);
        uri = webkit_web_view_get_uri(view);
        uri_after_calls = uri ? uri : "";
        // Released only after the refused calls have been answered, so that they were all made
        // during the switch.
        server.release();
        ASSERT_TRUE(wait_loaded(view, server_page)) << "the view did not end on the server's page";
        // Asks the document itself. The view's address alone would not do, since it already named
        // the server while the setup page was still shown.
        auto href = run_in_page(view, "return location.href;");
        ASSERT_TRUE(href) << href.error_text();
        href_at_end = *href;
        view_url_at_end = toolkit.view_url("main").value_or("");
      },
      [&shell](Application& app, ViewOptions&) { app.set_command_handler(shell.command_handler(app)); });

  // A command without a result resolves to null, which JSON.stringify turns into this text.
  EXPECT_EQ(set_answer, "null");
  EXPECT_EQ(uri_during, server_page) << "the switch's load did not name the server's address at once";
  ASSERT_TRUE(answers.is_object()) << answers.dump();
  EXPECT_EQ(answers.value("href", ""), page) << "the calls did not come from the setup page";
  const Json refused = Json(std::string("not allowed: choose_server"));
  for (const char* way : {"fetch", "xhr"}) {
    SCOPED_TRACE(std::string(way) + " answered " + answers.value(way, Json()).dump());
    EXPECT_EQ(answers.value(way, Json()).value("status", 0), 403);
    // The body is a JSON string, so it is parsed before the comparison.
    EXPECT_EQ(Json::parse(answers.value(way, Json()).value("body", ""), nullptr, false), refused);
  }
  EXPECT_EQ(uri_after_calls, server_page) << "a refused call moved the view";
  EXPECT_EQ(href_at_end, server_page);
  EXPECT_EQ(view_url_at_end, server_page);
  // The file is read and then removed before its content is checked, so a failing check below does
  // not leave it for another test, which requires that it is absent.
  auto content = files::read_whole_file(server_file);
  // The other tests of this run start without a chosen server.
  std::error_code ignored;
  fs::remove(server_file, ignored);
  ASSERT_TRUE(content) << content.error_text();
  // Origin as the page sent it, without the trailing slash that the view's address has.
  EXPECT_EQ(Json::parse(*content, nullptr, false), (Json{{"url", server.origin()}})) << *content;
}

}  // namespace
}  // namespace qen::platform
