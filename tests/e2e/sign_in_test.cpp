// Sign-in through the system browser and outside links, through the real program: the server's
// page asks for the sign-in, the fake default browser records the address it was given, the test
// then plays the browser's return to the loopback listener, and the page receives the result.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

// The server's page: listens for the result (reporting each payload as the page sees it, members
// in their order, under "event") and then asks for the sign-in with `start` (a JS expression).
std::string sign_in_page(const std::string& start, const std::string& after = "") {
  return page_with_script(R"JS(
    try {
      await window.qen.listen('browser-sign-in', (payload) => report('event', {raw: JSON.stringify(payload)}));
      await report('listening', {ok: true});
    } catch (e) {
      await report('listening', describe(e));
    }
    await call('start', 'sign_in_in_browser', {start: )JS" +
                          start + R"JS(});
  )JS" + after);
}

class SignInTest : public ProgramTest {
 protected:
  explicit SignInTest(SessionOptions options = {}) : ProgramTest(options) {}
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
  }

  // The start address as the page sends it.
  std::string start() const { return server_.origin() + "/api/auth/mobile/start?lang=de"; }

  // Waits for the fake browser to be given the start address with its return pair; the port of
  // the return address, or 0.
  int browser_port() {
    if (!x().wait_until([&] { return !session().opened().empty(); })) return 0;
    const std::string opened = session().opened().front();
    const std::regex expected(std::regex_replace(start(), std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                              R"(&return=http%3A%2F%2F127\.0\.0\.1%3A([0-9]+)%2Fcallback)");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(opened, m, expected)) << opened;
    return m.empty() ? 0 : std::stoi(m[1]);
  }

  // What a browser gets for `target` on the listener.
  httplib::Result browse(int port, const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    // The target goes out as written, the way a browser sends the address it was redirected to.
    client.set_url_encode(false);
    return client.Get(target);
  }

  void start_and_sign_in(Window& w) {
    w = start_and_wait_window();
    ASSERT_NE(w, 0u);
    auto listening = server_.wait_report("listening");
    ASSERT_TRUE(listening);
    ASSERT_TRUE(listening->value("ok", false)) << listening->dump();
    auto started = server_.wait_report("start");
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->value("ok", false)) << started->dump();
    EXPECT_TRUE(started->at("value").is_null()) << started->dump();
  }

  FixtureServer server_;
};

TEST_F(SignInTest, TheBrowsersReturnIsAnsweredRaisesTheWindowAndReachesThePage) {
  server_.page("/", sign_in_page("'" + start() + "'"));
  Window w;
  start_and_sign_in(w);
  if (HasFatalFailure()) return;
  const int port = browser_port();
  ASSERT_NE(port, 0);

  // The user is in the browser: the program's window is iconified and covered.
  Window cover = x().create_cover({0, 0, 1920, 1080});
  x().unmap(w);
  ASSERT_TRUE(x().wait_until([&] { return !x().mapped(w); }));

  // A browser asks for its icon too; that changes nothing.
  auto icon = browse(port, "/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  EXPECT_EQ(icon->body, "");

  auto page = browse(port, "/callback?to=auth&token=t%C3%B6k+en%2B&x=1");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(page->body.find("<title>Back to QEN</title>"), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("<p>You can close this window and carry on in the QEN app.</p>"),
            std::string::npos);

  auto event = server_.wait_report("event");
  ASSERT_TRUE(event) << "the page got no event";
  EXPECT_EQ(event->value("raw", ""), R"({"to":"auth","token":"tök en+","error":null})");
  EXPECT_TRUE(x().wait_until([&] { return x().mapped(w); })) << "the window was not restored";
  EXPECT_TRUE(x().wait_until([&] { return x().stacking_index(w) > x().stacking_index(cover); }))
      << "the window was not brought to the front";
  EXPECT_TRUE(x().wait_until([&] { return x().focus() == w; })) << "the window did not get the focus";

  // One-shot: the listener is gone.
  EXPECT_FALSE(browse(port, "/callback?to=auth&token=again"));
  EXPECT_EQ(session().opened().size(), 1u);
  EXPECT_EQ(server_.loads("/"), 1u);
}

// Closing the window while a sender holds a connection half-sent: the program still ends, with
// status 0, within the harness's bound (the listener would otherwise wait for the sender, and
// the program for the listener).
TEST_F(SignInTest, ClosingTheWindowWhileASenderStallsEndsTheProgram) {
  server_.page("/", sign_in_page("'" + start() + "'"));
  Window w;
  start_and_sign_in(w);
  if (HasFatalFailure()) return;
  const int port = browser_port();
  ASSERT_NE(port, 0);

  const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stalled, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string partial = "GET /callback?to=auth&token=t HTTP/1.1\r\nHost: 127";
  ASSERT_EQ(::send(stalled, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  // Answered after the stalled one was taken in: the listener is serving both.
  auto icon = browse(port, "/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);

  EXPECT_EQ(close_and_wait(w), 0);
  char byte = 0;
  EXPECT_LE(::recv(stalled, &byte, 1, 0), 0) << "the stalled sender was answered";
  ::close(stalled);
  EXPECT_FALSE(server_.wait_report("event", std::chrono::milliseconds(0)));
}

TEST_F(SignInTest, ASecondSignInSupersedesTheFirst) {
  server_.page("/", sign_in_page("'" + start() + "'", R"JS(
    await call('again', 'sign_in_in_browser', {start: ')JS" +
                                                          start() + R"JS('});
  )JS"));
  Window w;
  start_and_sign_in(w);
  if (HasFatalFailure()) return;
  auto again = server_.wait_report("again");
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->value("ok", false)) << again->dump();
  ASSERT_TRUE(x().wait_until([&] { return session().opened().size() == 2; }));
  const auto opened = session().opened();
  auto port_of = [](const std::string& address) {
    return std::stoi(address.substr(address.rfind("%3A") + 3));
  };
  // The fake browser runs once per address, so the two lines may come in either order.
  std::vector<int> ports{port_of(opened[0]), port_of(opened[1])};
  // The superseded listener closes its port; the newer one answers.
  auto answered = [&](int port) { return bool(browse(port, "/favicon.ico")); };
  ASSERT_TRUE(x().wait_until([&] { return answered(ports[0]) != answered(ports[1]); }))
      << "both or neither listener still listens";
  const int live = answered(ports[0]) ? ports[0] : ports[1];
  auto page = browse(live, "/callback?to=open&token=t2");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto event = server_.wait_report("event");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->value("raw", ""), R"({"to":"open","token":"t2","error":null})");
}

class GermanSignInTest : public SignInTest {
 protected:
  GermanSignInTest() : SignInTest({.language = Language::german}) {}
};

TEST_F(GermanSignInTest, AFailedSignInGetsTheGermanFailurePageAndTheErrorReachesThePage) {
  server_.page("/", sign_in_page("'" + start() + "'"));
  Window w;
  start_and_sign_in(w);
  if (HasFatalFailure()) return;
  const int port = browser_port();
  ASSERT_NE(port, 0);
  auto page = browse(port, "/callback?to=open&error=denied");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<h1 style=\"font-size:20px\">Nicht angemeldet</h1><p>Die Anmeldung hat nicht "
                            "geklappt. Schließen Sie dieses Fenster — die QEN-App sagt, warum.</p>"),
            std::string::npos)
      << page->body;
  auto event = server_.wait_report("event");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->value("raw", ""), R"({"to":"open","token":null,"error":"denied"})");
}

class SetupPageSignInTest : public SignInTest {
 protected:
  SetupPageSignInTest() : SignInTest({.accessibility = true}) {}
};

// The result comes while the built-in setup page has taken the main view's place: the browser is
// still answered and the window raised, but no page gets the result.
TEST_F(SetupPageSignInTest, TheSetupPageGetsNothing) {
  server_.page("/", sign_in_page("'" + start() + "'", R"JS(
    await report('leaving', {});
    await call('choose', 'choose_server', {});
  )JS"));
  Window w;
  start_and_sign_in(w);
  if (HasFatalFailure()) return;
  const int port = browser_port();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return setup_page_shows(s, Language::english, server_.origin());
  })) << to_string(last_screen());

  auto page = browse(port, "/callback?to=auth&token=secret");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(browse(port, "/favicon.ico")) << "the listener still runs after its result";
  // The server's page is gone and the setup page may not listen: the result is sent to no page.
  // The main window is raised after the answer; once it has been, any event has been sent too.
  ASSERT_TRUE(x().wait_until([&] { return x().focus() == w; }));
  EXPECT_TRUE(program().running());
  EXPECT_TRUE(setup_page_shows(screen(), Language::english, server_.origin())) << to_string(last_screen());
  EXPECT_FALSE(server_.wait_report("event", std::chrono::milliseconds(500))) << "a page got the result";
}

TEST_F(SignInTest, BadStartsAreRefusedAndOpenNothing) {
  server_.page("/", page_with_script(R"JS(
    await call('insecure', 'sign_in_in_browser', {start: 'http://docs.example.org/api/auth/mobile/start'});
    await call('path', 'sign_in_in_browser', {start: 'https://docs.example.org/api/auth/mobile/start/'});
    await call('relative', 'sign_in_in_browser', {start: '/api/auth/mobile/start'});
    await call('missing', 'sign_in_in_browser', {});
    await report('done', {});
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  for (const char* label : {"insecure", "path", "relative"}) {
    auto r = server_.wait_report(label);
    ASSERT_TRUE(r) << label;
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), "invalid start") << r->dump();
  }
  auto missing = server_.wait_report("missing");
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->value("error", "").find("start"), std::string::npos) << missing->dump();
  ASSERT_TRUE(server_.wait_report("done"));
  EXPECT_TRUE(session().opened().empty()) << session().opened().front();
}

TEST_F(SignInTest, OpenUrlHandsWebAndMailLinksToTheSystemAndRefusesOthers) {
  server_.page("/", page_with_script(R"JS(
    await call('web', 'open_url', {url: 'HTTPS://Example.ORG/a b'});
    await call('mail', 'open_url', {url: 'mailto:someone@example.org?subject=Hi there'});
    await call('tel', 'open_url', {url: 'tel:+49-30-1234'});
    await call('file', 'open_url', {url: 'file:///etc/passwd'});
    await call('ftp', 'open_url', {url: 'ftp://example.org/x'});
    await call('relative', 'open_url', {url: '/help'});
    await call('empty', 'open_url', {url: ''});
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  const struct {
    const char* label;
    const char* error;  // nullptr: handed over
  } expected[] = {
      {"web", nullptr},
      {"mail", nullptr},
      {"tel", "only web and mail links"},
      {"file", "only web and mail links"},
      {"ftp", "only web and mail links"},
      {"relative", "invalid url"},
      {"empty", "invalid url"},
  };
  for (const auto& e : expected) {
    auto r = server_.wait_report(e.label);
    ASSERT_TRUE(r) << e.label;
    if (e.error) {
      EXPECT_FALSE(r->value("ok", true)) << r->dump();
      EXPECT_EQ(r->value("error", ""), e.error) << r->dump();
    } else {
      EXPECT_TRUE(r->value("ok", false)) << r->dump();
    }
  }
  ASSERT_TRUE(x().wait_until([&] { return session().opened().size() >= 2; }));
  auto opened = session().opened();
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a%20b",
                                              "mailto:someone@example.org?subject=Hi%20there"}));
  EXPECT_EQ(server_.loads("/"), 1u) << "a link opened in the main view";
}

}  // namespace
}  // namespace qen::e2e
