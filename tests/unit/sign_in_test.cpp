/*
 * Checks a sign-in that goes out through the browser and comes back over a loopback port, from the
 * pure text functions up to whole runs. The first tests feed tables of input to the address,
 * query, request, page and payload functions. The listener fixture then runs one listener on a
 * second thread with a hand-moved clock, talks to it over real sockets, and runs the queued
 * delivery by hand through the fake loop. The last fixture drives the command itself, which starts
 * its own listener, so those tests find the port in the address handed to the fake opener.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "sign_in/callback.hpp"
#include "sign_in/listener.hpp"
#include "sign_in/sign_in.hpp"
#include "support/fake_toolkit.hpp"
#include "support/loopback.hpp"
#include "support/result_text.hpp"

namespace qen::sign_in {
namespace {

using namespace std::chrono_literals;

// Quotes a present value, so an empty string prints as "" and cannot be mistaken for an absent
// one, which prints as null. The callback tests depend on that difference.
std::string describe(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "null"; }

}  // namespace

// How a failing case prints its callback.
void PrintTo(const Callback& c, std::ostream* out) {
  *out << "{to \"" << c.to << "\", token " << describe(c.token) << ", error " << describe(c.error) << "}";
}

namespace {

TEST(StartAddress, AcceptsHttpsAnywhereAndHttpOnLoopbackWithTheStartPathExactly) {
  const struct {
    const char* start;
    bool accepted;
  } cases[] = {
      {"https://docs.example.org/api/auth/mobile/start", true},
      {"https://docs.example.org/api/auth/mobile/start?lang=de#top", true},
      {"HTTPS://Docs.Example.ORG:443/api/auth/mobile/start", true},
      {"http://localhost:8080/api/auth/mobile/start", true},
      {"http://127.0.0.1:9/api/auth/mobile/start", true},
      {"http://[::1]/api/auth/mobile/start", true},
      {"https://docs.example.org/api/auth/mobile/start/", false},
      {"https://docs.example.org/API/auth/mobile/start", false},
      {"https://docs.example.org/api/auth/mobile", false},
      {"https://docs.example.org/api/auth/mobile/start%2F", false},
      {"http://docs.example.org/api/auth/mobile/start", false},
      {"http://127.0.0.2/api/auth/mobile/start", false},
      {"http://localhost.example.org/api/auth/mobile/start", false},
      {"ftp://docs.example.org/api/auth/mobile/start", false},
      {"/api/auth/mobile/start", false},
      {"", false},
      {"https://exa mple.org/api/auth/mobile/start", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_start(c.start);
    EXPECT_EQ(bool(parsed), c.accepted) << c.start;
    if (!parsed) {
      // A relative path, a wrong scheme and an unparsable host all give this same text, so a
      // caller cannot tell the reasons apart.
      EXPECT_EQ(qen::test::error_text(parsed), "invalid start") << c.start;
    }
  }
}

// The pair goes at the end of the query and before any fragment. An existing return parameter
// stays where it is, so the address can carry two. The joining sign depends on the query: none or
// an empty one gives "?return=", "lang=de" gives "&return=", and "a&" keeps its own ampersand and
// becomes "a&&return=".
TEST(BrowserAddress, AppendsTheReturnPairFormEncodedAndKeepsEverythingElse) {
  const struct {
    const char* start;
    const char* opened;
  } cases[] = {
      {"https://docs.example.org/api/auth/mobile/start",
       "https://docs.example.org/api/auth/mobile/start?return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback"},
      {"https://docs.example.org/api/auth/mobile/start?lang=de",
       "https://docs.example.org/api/auth/mobile/"
       "start?lang=de&return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback"},
      {"https://docs.example.org/api/auth/mobile/start?return=elsewhere&a=b+c%20d",
       "https://docs.example.org/api/auth/mobile/"
       "start?return=elsewhere&a=b+c%20d&return=http%3A%2F%2F127.0.0.1%"
       "3A50123%2Fcallback"},
      {"https://docs.example.org/api/auth/mobile/start#frag?x",
       "https://docs.example.org/api/auth/mobile/"
       "start?return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback#frag?x"},
      {"https://docs.example.org/api/auth/mobile/start?x=1#",
       "https://docs.example.org/api/auth/mobile/"
       "start?x=1&return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback#"},
      {"https://docs.example.org/api/auth/mobile/start?",
       "https://docs.example.org/api/auth/mobile/start?return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback"},
      {"http://localhost:8080/api/auth/mobile/start?a&",
       "http://localhost:8080/api/auth/mobile/start?a&&return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback"},
  };
  EXPECT_EQ(callback_address(50123), "http://127.0.0.1:50123/callback");
  for (const auto& c : cases) {
    auto start = parse_start(c.start);
    // Has to be an assertion that leaves the test, because the next line dereferences the result.
    ASSERT_TRUE(start) << c.start;
    EXPECT_EQ(browser_address(*start, callback_address(50123)), c.opened) << c.start;
  }
}

// Keys are decoded before they are compared, so %74%6F matches "to". A key without an equals sign
// counts as present with an empty value, and only the first equals sign splits, so "a=1=2" gives
// "1=2". Broken escapes such as %zz stay as written. Bytes that are not UTF-8 become U+FFFD: in
// %FF%E2%82 the lone FF gives one and the cut-off sequence E2 82 gives the second.
TEST(QueryParameter, TakesTheFirstMatchAndDecodesFormStyle) {
  const struct {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"to=auth&to=open", "to", "auth"},
      {"%74%6F=%61uth", "to", "auth"},
      {"token=a+b%2Bc", "token", "a b+c"},
      {"error", "error", ""},
      {"error=", "error", ""},
      {"&&to=open&", "to", "open"},
      {"a=1=2", "a", "1=2"},
      {"token=%FF%E2%82", "token", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"token=%e2%82%ac", "token", "\xE2\x82\xAC"},
      {"token=%zz%4", "token", "%zz%4"},
      {"tokens=1", "token", std::nullopt},
      {"", "to", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_parameter(c.query, c.key), c.value) << c.query << " " << c.key;
}

// The target is parsed as a URL before its path is compared, which is why /x/../callback is
// accepted and a fragment is ignored. Method and path are case-sensitive, and exactly one space
// must follow GET. The first "to" decides, so "to=open&to=auth" gives open, and a value other than
// auth or open refuses the request.
TEST(CallbackRequest, AcceptsOnlyAGetOfTheCallbackWithAKnownTo) {
  const std::optional<std::string> none;
  const struct {
    // A std::string rather than a character pointer, because two cases carry a NUL byte in the
    // middle. Those are built with an explicit length of 35, the full count including the NUL;
    // without it the text would end at the NUL. Editing such a request means counting again.
    std::string request;
    std::optional<Callback> callback;
  } cases[] = {
      {"GET /callback?to=auth&token=t0k HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Callback{"auth", "t0k", none}},
      {"GET /callback?to=open&error=denied HTTP/1.1\r\n\r\n", Callback{"open", none, "denied"}},
      {"GET /callback?to=auth&error= HTTP/1.1\r\n\r\n", Callback{"auth", none, ""}},
      {"GET /callback?to=auth&to=open HTTP/1.1\r\n\r\n", Callback{"auth", none, none}},
      {"GET /callback?to=open&to=auth HTTP/1.1\r\n\r\n", Callback{"open", none, none}},
      {"GET /callback?to=%61%75%74%68 HTTP/1.1\r\n\r\n", Callback{"auth", none, none}},
      {"GET /callback?to=auth&token=a+b HTTP/1.1\r\n\r\n", Callback{"auth", "a b", none}},
      {"GET /callback?token=x&to=auth#frag HTTP/1.1\r\n\r\n", Callback{"auth", "x", none}},
      // Only the request line counts: no HTTP version, a bare LF, headers and bodies are all fine.
      {"GET /callback?to=auth", Callback{"auth", none, none}},
      {"GET /callback?to=auth HTTP/1.1\nX: y\n\n", Callback{"auth", none, none}},
      {"GET /callback?to=auth HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Callback{"auth", none, none}},
      {"GET /callback?to=auth&token=\xFF HTTP/1.1\r\n\r\n", Callback{"auth", "\xEF\xBF\xBD", none}},
      {"GET /callback?to=login HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback?to=Auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback?token=x HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback HTTP/1.1\r\n\r\n", std::nullopt},
      {"POST /callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"get /callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET  /callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\t/callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback/?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /Callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /x/../callback?to=auth HTTP/1.1\r\n\r\n", Callback{"auth", none, none}},
      {"\r\nGET /callback?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /callback\r\n?to=auth HTTP/1.1\r\n\r\n", std::nullopt},
      // The URL parser strips C0 controls at either end of its input, as browsers do.
      {std::string("GET /callback?to=auth\0 HTTP/1.1\r\n\r\n", 35), Callback{"auth", none, none}},
      {std::string("GET /callback?to=au\0th HTTP/1.1\r\n\r\n", 35), std::nullopt},
      {"", std::nullopt},
      {"\xFF\xFE\x00garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    // A mismatch prints the callback through PrintTo above. The test library finds that function
    // by argument-dependent lookup, so it must stay in the namespace of Callback and outside the
    // unnamed one.
    EXPECT_EQ(parse_callback_request(c.request), c.callback) << c.request;
  }
}

// A reader over a script of read results: each entry is one read's bytes, or nullopt for an
// error; the end of the script is the end of the stream.
struct ScriptedReads {
  std::vector<std::optional<std::string>> script;
  // Counts the script entries used up. A read past the end of the script does not add to it.
  std::size_t reads = 0;
  // Has one entry for each call, including the one that reports the end of the stream, so its
  // length is the true number of reads.
  std::vector<std::size_t> sizes_asked;

  // Follows the convention of POSIX read: a positive count of bytes, 0 for the end of the stream,
  // -1 for an error.
  long operator()(char* buffer, std::size_t size) {
    sizes_asked.push_back(size);
    if (reads == script.size()) return 0;
    const auto& next = script[reads++];
    if (!next) return -1;
    // Bytes of an entry beyond the asked size are lost, not kept for the next read, so script
    // entries should be no longer than one read asks for, here 1024 bytes.
    const std::size_t n = std::min(size, next->size());
    std::copy_n(next->data(), n, buffer);
    return static_cast<long>(n);
  }
};

// The blank line is looked for in all bytes gathered so far, since it may be split between reads,
// and bytes that arrived after it in the same read are kept. An error returns what came before it,
// just as the end of the stream does. The cap is tested between reads: eight reads of 1024 reach
// 8192 and stop, but 1000 + 7 * 1024 = 8168 is still below it, so a ninth read follows and the
// result is 9192 bytes long.
TEST(ReadRequest, StopsAtTheBlankLineTheEndAnErrorOrTheCap) {
  const std::string kib(1024, 'a');
  const struct {
    const char* name;
    std::vector<std::optional<std::string>> script;
    std::string read;
    std::size_t reads;
  } cases[] = {
      {"blank line in one read", {"GET / HTTP/1.1\r\n\r\n", "more"}, "GET / HTTP/1.1\r\n\r\n", 1},
      {"blank line across reads", {"GET / HTTP/1.1\r\n\r", "\nX", "more"}, "GET / HTTP/1.1\r\n\r\nX", 2},
      {"end of stream", {"GET /", " HTTP"}, "GET / HTTP", 3},
      {"error after bytes", {"GET /", std::nullopt, "more"}, "GET /", 2},
      {"nothing at all", {}, "", 1},
      {"at the cap", std::vector<std::optional<std::string>>(9, kib), std::string(8192, 'a'), 8},
      {"past the cap",
       {std::string(1000, 'b'), kib, kib, kib, kib, kib, kib, kib, kib, kib},
       std::string(1000, 'b') + std::string(8 * 1024, 'a'),
       9},
  };
  for (const auto& c : cases) {
    ScriptedReads reads{c.script, 0, {}};
    // Passed by reference so that the calls are recorded in this object; a copy would leave the
    // counts checked below at zero.
    EXPECT_EQ(read_request(std::ref(reads)), c.read) << c.name;
    EXPECT_EQ(reads.sizes_asked.size(), c.reads) << c.name;
    // The size asked for does not shrink near the cap, which is what lets the result run past it.
    for (std::size_t size : reads.sizes_asked) EXPECT_EQ(size, 1024u) << c.name;
  }
}

TEST(Answer, IsByteExact) {
  EXPECT_EQ(not_found_answer(),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  // The German page contains letters that take two bytes in UTF-8, so this also checks that
  // Content-Length counts bytes and not characters.
  const std::string body = result_page(true, false);
  EXPECT_EQ(answer("200 OK", body),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                body);
  // Pins one page in full; the test of the languages looks only at the heading and the text, so a
  // change to the markup shows up here.
  EXPECT_EQ(
      result_page(false, false),
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Back to QEN</title><meta name=\"viewport\" "
      "content=\"width=device-width\"></head><body style=\"font:15px "
      "system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;color:#1f2937\"><main "
      "style=\"max-width:28rem;text-align:center\"><h1 style=\"font-size:20px\">Back to QEN</h1><p>You can "
      "close this window and carry on in the QEN app.</p></main></body></html>");
}

// The German literals are split in the middle of words because a hex escape takes in as many hex
// digits as follow: written together, the c after \xBC or the e after \x9F would become part of
// the escape.
TEST(ResultPage, SaysTheOutcomeInTheUsersLanguage) {
  const struct {
    bool german, failed;
    const char* heading;
    const char* text;
  } cases[] = {
      {false, false, "Back to QEN", "You can close this window and carry on in the QEN app."},
      {false, true, "Not signed in",
       "Signing in did not work. Close this window \xE2\x80\x94 the QEN app says why."},
      {true, false,
       "Zur\xC3\xBC"
       "ck zu QEN",
       "Sie k\xC3\xB6nnen dieses Fenster schlie\xC3\x9F"
       "en und in der QEN-App weitermachen."},
      {true, true, "Nicht angemeldet",
       "Die Anmeldung hat nicht geklappt. Schlie\xC3\x9F"
       "en Sie dieses Fenster \xE2\x80\x94 die QEN-App sagt, warum."},
  };
  for (const auto& c : cases) {
    const std::string page = result_page(c.german, c.failed);
    const std::string h = c.heading;
    // The window title and the visible heading must carry the same words.
    EXPECT_NE(page.find("<title>" + h + "</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1 style=\"font-size:20px\">" + h + "</h1><p>" + c.text + "</p>"),
              std::string::npos)
        << page;
  }
}

// The order of the keys is part of the check because the written text is compared. An empty string
// stays "" and only an absent value becomes null, so the receiver can tell "error=" from no error
// at all.
TEST(EventPayload, HasToTokenAndErrorInThisOrderWithNullForAbsent) {
  EXPECT_EQ(json::write_compact(event_payload({"auth", "a b", std::nullopt})),
            R"({"to":"auth","token":"a b","error":null})");
  EXPECT_EQ(json::write_compact(event_payload({"open", std::nullopt, ""})),
            R"({"to":"open","token":null,"error":""})");
}

// Each entry holds when the connection was taken in and how many bytes it has sent; the result is
// an index into the list. In the second case index 1 is the oldest at second 1 but has sent 10
// bytes, so the choice is among the silent ones at 3, 2 and 4 seconds, and index 2 leaves. Age
// alone decides only when none is silent.
TEST(GivesWay, TheOldestSilentConnectionOrElseTheOldest) {
  using std::chrono::steady_clock;
  const auto at = [](int s) { return steady_clock::time_point(std::chrono::seconds(s)); };
  const struct {
    const char* name;
    std::vector<OpenRequest> open;
    std::size_t leaving;
  } cases[] = {
      {"one", {{at(1), 0}}, 0},
      {"oldest of the silent ones", {{at(3), 0}, {at(1), 10}, {at(2), 0}, {at(4), 0}}, 2},
      {"a silent one before an older talker", {{at(1), 5}, {at(9), 0}}, 1},
      {"all have sent something", {{at(5), 1}, {at(2), 100}, {at(3), 1}}, 1},
      {"ties go to the first", {{at(2), 0}, {at(2), 0}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gives_way(c.open), c.leaving) << c.name;
}

// A clock that stands still until the test moves it.
class ManualClock : public ListenerClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsed_ms_.load()));
  }
  // Takes whole seconds too, since they convert to milliseconds without loss.
  void advance(std::chrono::milliseconds by) { elapsed_ms_ += by.count(); }

 private:
  // Atomic because the listener's thread reads it while the test's thread moves it on.
  std::atomic<std::int64_t> elapsed_ms_{1'000'000};
};

// One listener run on a thread of the test, with the fake toolkit behind a loop queue.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened before the thread starts, so the port is known and connections can queue in the
    // kernel even if the listener has not run yet.
    auto opened = LoopbackListener::open();
    ASSERT_TRUE(opened) << opened.error_text();
    port_ = opened->port();
    // The lambda owns the listener and is mutable so that it can move it on into the call.
    // Everything else is reached through this, so the fixture must outlive the thread.
    ended_ = std::async(std::launch::async, [this, listener = std::move(*opened)]() mutable {
      // The 1 is this run's own generation and matches the starting value of current_; the
      // listener goes on only while the two agree.
      sign_in_listener(std::move(listener), 1, current_, clock_, times_, services_, stop_.get_token());
    });
  }
  void TearDown() override {
    // Differs from the listener's generation, so a listener that a test left running ends here.
    current_ = 99;
    // There is no future to wait for when SetUp failed before starting the thread.
    if (ended_.valid()) {
      EXPECT_EQ(ended_.wait_for(10s), std::future_status::ready);
    }
  }
  // Waits in real time, whatever the manual clock says. It does not consume the future, so
  // TearDown can wait on it again.
  bool ended() { return ended_.wait_for(10s) == std::future_status::ready; }
  // Returns once the listener has taken in every connection made before: the kernel hands them
  // over in the order they came, and it answers this one only after taking it in.
  void wait_until_taken_in() {
    // A refused request leaves the listener running and queues nothing, so this probe can be
    // repeated without disturbing a test.
    EXPECT_EQ(test::exchange(port_, "GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer());
  }
  void make_main_window() {
    ASSERT_TRUE(fake_.create_window({std::string(platform::k_main_label), "QEN", {800, 600}, {400, 300}}));
  }

  test::FakeToolkit fake_;
  test::LoopQueue loop_;
  // One fake fills three of the roles, so window calls and events land in a single log and their
  // order can be compared.
  ListenerServices services_{fake_, fake_, loop_, fake_};
  ManualClock clock_;
  // The default limits. The tests count on a deadline of 600 seconds and a budget of 5 seconds for
  // a request, so changing those defaults means changing the steps of the clock below.
  const ListenerTimes times_{};
  std::stop_source stop_;
  std::atomic<std::uint64_t> current_{1};
  std::uint16_t port_ = 0;
  // Declared last and so destroyed first: the destructor of a future from std::async waits for its
  // thread, which still uses the members above.
  std::future<void> ended_;
};

TEST_F(ListenerTest, AnswersRefusalsWith404AndDeliversTheFirstAcceptedReturn) {
  make_main_window();
  fake_.windows.at("main").minimized = true;
  // The region does not matter: de-AT is enough for the German page expected below.
  fake_.languages = {"de-AT"};
  for (const char* refused : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /callback?to=login HTTP/1.1\r\n\r\n",
                              "POST /callback?to=auth HTTP/1.1\r\n\r\n", "GET /callback HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(test::exchange(port_, refused), not_found_answer()) << refused;
  }
  // Refusals must not reach the loop; only an accepted return queues a delivery.
  EXPECT_EQ(loop_.waiting(), 0u);
  EXPECT_EQ(test::exchange(port_, "GET /callback?to=auth&token=a+b%21 HTTP/1.1\r\n\r\n"),
            answer("200 OK", result_page(true, false)));
  // The first accepted return ends the listener, and its port closes with it.
  ASSERT_TRUE(ended());
  EXPECT_FALSE(test::accepts_connections(port_));

  EXPECT_TRUE(fake_.events.empty()) << "the event came before the loop ran the delivery";
  // The listener's thread only queues the delivery. The window calls and the event happen when the
  // loop runs it, here on the test's thread.
  ASSERT_TRUE(loop_.run_one());
  ASSERT_EQ(fake_.events.size(), 1u);
  EXPECT_EQ(fake_.events[0].name, "browser-sign-in");
  EXPECT_EQ(json::write_compact(fake_.events[0].payload), R"({"to":"auth","token":"a b!","error":null})");
  const auto& log = fake_.log;
  // Gives the position of a line, or the size of the log if it is missing. A missing line
  // therefore fails one of the comparisons below, and the last of them is there to catch a missing
  // event.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  EXPECT_LT(at("unminimize_window main"), at("focus_window main"));
  EXPECT_LT(at("focus_window main"), at("emit browser-sign-in"));
  EXPECT_LT(at("emit browser-sign-in"), static_cast<std::ptrdiff_t>(log.size()));
}

TEST_F(ListenerTest, AFailedSignInGetsTheFailurePageAndTheErrorInThePayload) {
  make_main_window();
  // Only the first language decides: German in second place still gives the English page.
  fake_.languages = {"fr-FR", "de-DE"};
  EXPECT_EQ(test::exchange(port_, "GET /callback?to=open&error=denied HTTP/1.1\r\n\r\n"),
            answer("200 OK", result_page(false, true)));
  ASSERT_TRUE(ended());
  ASSERT_TRUE(loop_.run_one());
  ASSERT_EQ(fake_.events.size(), 1u);
  EXPECT_EQ(json::write_compact(fake_.events[0].payload), R"({"to":"open","token":null,"error":"denied"})");
}

TEST_F(ListenerTest, WithoutAMainWindowTheResultIsDropped) {
  // The page does not depend on the window, so the browser is told of success although nobody
  // receives the result.
  EXPECT_EQ(test::exchange(port_, "GET /callback?to=auth HTTP/1.1\r\n\r\n"),
            answer("200 OK", result_page(false, false)));
  ASSERT_TRUE(ended());
  // The delivery is queued all the same; the missing window is noticed only when the loop runs it.
  ASSERT_TRUE(loop_.run_one());
  EXPECT_TRUE(fake_.events.empty());
  EXPECT_EQ(std::count(fake_.log.begin(), fake_.log.end(), "focus_window main"), 0);
}

// Bringing the window forward is best effort. A failure there must not cost the user the result,
// so the event is still expected.
TEST_F(ListenerTest, WindowFailuresDoNotStopTheEvent) {
  make_main_window();
  fake_.fail_unminimize = "no";
  fake_.fail_focus = "no";
  EXPECT_TRUE(test::exchange(port_, "GET /callback?to=auth HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(ended());
  ASSERT_TRUE(loop_.run_one());
  EXPECT_EQ(fake_.events.size(), 1u);
}

TEST_F(ListenerTest, EndsAtTheDeadlineWithoutEvent) {
  // An answer shows the listener has taken its start time.
  EXPECT_EQ(test::exchange(port_, "GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer());
  // One second short of the limit, so the listener must still answer.
  clock_.advance(599s);
  EXPECT_EQ(test::exchange(port_, "GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer())
      << "the listener ended before its deadline";
  // Reaches 600 seconds since the start. The request answered a second ago did not extend the
  // deadline, and no new connection comes to wake the listener, so it must notice the time by
  // itself.
  clock_.advance(1s);
  ASSERT_TRUE(ended());
  EXPECT_FALSE(test::accepts_connections(port_));
  EXPECT_EQ(loop_.waiting(), 0u);
}

TEST_F(ListenerTest, IdleConnectionsDoNotHoldBackTheReturn) {
  make_main_window();
  // The clock stands still, so no budget can run out: a listener that waited for any of these
  // before reading the next connection would never reach the browser's.
  std::vector<test::HeldConnection> idle;
  for (int i = 0; i < 50; ++i) {
    idle.emplace_back(port_);
    ASSERT_TRUE(idle.back().connected());
  }
  idle.front().send("GET /callback?to=au");  // half a request is still nothing whole
  EXPECT_EQ(test::exchange(port_, "GET /callback?to=auth&token=t HTTP/1.1\r\n\r\n"),
            answer("200 OK", result_page(false, false)));
  ASSERT_TRUE(ended());
  ASSERT_TRUE(loop_.run_one());
  ASSERT_EQ(fake_.events.size(), 1u);
  EXPECT_EQ(fake_.events[0].payload["token"], "t");

  // Those that gave way to newer ones were judged on what they had sent; the rest were closed
  // unanswered when the listener ended.
  std::size_t gave_way = 0;
  for (auto& connection : idle) {
    auto got = connection.read_to_end();
    ASSERT_TRUE(got) << "still open after the listener ended";
    // An empty read means closed without an answer. Which connections get the 404 is left open;
    // only their number is fixed.
    if (!got->empty()) {
      EXPECT_EQ(*got, not_found_answer());
      ++gave_way;
    }
  }
  // With the browser's own connection 51 were taken in, and each one beyond the limit pushed out
  // one idle connection, which leaves 51 minus the limit.
  EXPECT_EQ(gave_way, idle.size() + 1 - times_.max_connections);
}

TEST_F(ListenerTest, TheBudgetCoversTheWholeRequestNotEachRead) {
  test::HeldConnection slow(port_);
  ASSERT_TRUE(slow.send("GET /favicon.ico"));
  wait_until_taken_in();
  // Leaves 2 of the 5 seconds. If the bytes sent next started the budget anew, the connection
  // would still be open after the second advance and the final read would get no answer.
  clock_.advance(3s);
  ASSERT_TRUE(slow.send(" HTTP/1.1\r\n"));
  wait_until_taken_in();  // a round that has seen the clock moved on
  EXPECT_FALSE(slow.answered()) << "answered before its budget ran out";
  clock_.advance(2s);
  // Two seconds after its last bytes, five after it was taken in.
  EXPECT_EQ(slow.read_to_end(), not_found_answer());
  wait_until_taken_in();  // still listening
}

TEST_F(ListenerTest, AStopEndsItAtOnceWhileASenderStalls) {
  test::HeldConnection slow(port_);
  // The request line is whole and would be accepted if it were judged; only the blank line is
  // missing. An empty read at the end therefore shows that a stop drops the request instead of
  // judging it.
  ASSERT_TRUE(slow.send("GET /callback?to=auth HTTP/1.1\r\n"));
  wait_until_taken_in();
  stop_.request_stop();
  ASSERT_TRUE(ended());
  EXPECT_EQ(slow.read_to_end(), "") << "a stopped listener judges nothing";
  EXPECT_FALSE(test::accepts_connections(port_));
  EXPECT_EQ(loop_.waiting(), 0u);
}

TEST_F(ListenerTest, EndsWhenANewerSignInStarts) {
  // The answer shows that the listener is running before the generation changes, so the test
  // covers a listener overtaken in the middle of its work.
  EXPECT_EQ(test::exchange(port_, "GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer());
  current_ = 2;
  ASSERT_TRUE(ended());
  EXPECT_FALSE(test::accepts_connections(port_));
  EXPECT_EQ(loop_.waiting(), 0u);
}

// The command's own steps, with the fake's link opener and the listener on a real socket.
class SignInTest : public ::testing::Test {
 protected:
  // Reads the port from the encoded return address: in "%3A50123%2Fcallback" the number ends at
  // the percent sign, giving 50123. Returns 0 if the marker is missing. The marker may stand
  // anywhere in the text, so a log line works as well as an address.
  std::uint16_t port_of(const std::string& opened) {
    const std::string marker = "return=http%3A%2F%2F127.0.0.1%3A";
    auto at = opened.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::stoi(opened.substr(at + marker.size())));
  }

  test::FakeToolkit fake_;
  test::LoopQueue loop_;
  ListenerServices services_{fake_, fake_, loop_, fake_};
  std::stop_source shutdown_;
  SignIn sign_in_{shutdown_.get_token()};  // last: its end waits for the listener that uses the others
};

TEST_F(SignInTest, TheShutdownEndsTheListenerWhileASenderStalls) {
  ASSERT_TRUE(
      sign_in_.sign_in_in_browser(services_, fake_, "https://docs.example.org/api/auth/mobile/start"));
  const std::uint16_t port = port_of(fake_.opened_uris.at(0));
  test::HeldConnection slow(port);
  ASSERT_TRUE(slow.send("GET /callback?to=auth&token=t HTTP/1.1\r\n"));
  // Connections are taken in by order of arrival, so this answer shows that the stalled one is
  // already held when the shutdown comes.
  EXPECT_EQ(test::exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer());
  shutdown_.request_stop();
  // This fixture has no future for the listener's thread, so the closing of the port is the sign
  // that it has ended.
  EXPECT_TRUE(test::wait_port_closed(port));
  EXPECT_EQ(slow.read_to_end(), "");
  EXPECT_EQ(loop_.waiting(), 0u);
}

TEST_F(SignInTest, AnInvalidStartOpensNothing) {
  auto result =
      sign_in_.sign_in_in_browser(services_, fake_, "http://docs.example.org/api/auth/mobile/start");
  ASSERT_FALSE(result);
  EXPECT_EQ(qen::test::error_text(result), "invalid start");
  // The start is checked before the generation is raised, so an invalid one does not end a sign-in
  // that is already waiting.
  EXPECT_EQ(sign_in_.generation(), 0u);
  EXPECT_TRUE(fake_.opened_uris.empty());
}

TEST_F(SignInTest, OpensTheStartWithTheReturnAndOnlyTheLatestListenerDelivers) {
  ASSERT_TRUE(sign_in_.sign_in_in_browser(services_, fake_,
                                          "https://docs.example.org/api/auth/mobile/start?lang=de"));
  ASSERT_EQ(fake_.opened_uris.size(), 1u);
  const std::uint16_t first = port_of(fake_.opened_uris[0]);
  EXPECT_EQ(fake_.opened_uris[0],
            "https://docs.example.org/api/auth/mobile/start?lang=de&return=http%3A%2F%2F127.0.0.1%3A" +
                std::to_string(first) + "%2Fcallback");
  EXPECT_TRUE(test::accepts_connections(first));
  EXPECT_EQ(sign_in_.generation(), 1u);

  ASSERT_TRUE(sign_in_.sign_in_in_browser(services_, fake_, "http://localhost:8080/api/auth/mobile/start"));
  ASSERT_EQ(fake_.opened_uris.size(), 2u);
  const std::uint16_t second = port_of(fake_.opened_uris[1]);
  EXPECT_NE(first, second);
  EXPECT_EQ(sign_in_.generation(), 2u);
  // The second call raised the generation to 2, and the first listener, started under 1, gives up
  // its port without any request reaching it.
  EXPECT_TRUE(test::wait_port_closed(first)) << "the superseded listener still listens";

  // Created only after both listeners were started: the window is looked up at delivery, not when
  // the sign-in begins.
  ASSERT_TRUE(fake_.create_window({"main", "QEN", {800, 600}, {400, 300}}));
  EXPECT_EQ(test::exchange(second, "GET /callback?to=auth&token=t HTTP/1.1\r\n\r\n"),
            answer("200 OK", result_page(false, false)));
  ASSERT_TRUE(loop_.run_one());
  ASSERT_EQ(fake_.events.size(), 1u);
  EXPECT_EQ(fake_.events[0].payload["token"], "t");
}

TEST_F(SignInTest, AnOpenerFailureIsTheReplyButTheListenerRuns) {
  fake_.fail_open_uri = "Operation not supported";
  auto result =
      sign_in_.sign_in_in_browser(services_, fake_, "https://docs.example.org/api/auth/mobile/start");
  ASSERT_FALSE(result);
  EXPECT_EQ(qen::test::error_text(result), "Operation not supported");
  // The generation has gone up although the call failed, so a failed opener still supersedes an
  // earlier sign-in.
  EXPECT_EQ(sign_in_.generation(), 1u);
  ASSERT_EQ(fake_.log.size(), 1u);
  // The fake logs the address it was asked to open, even when it fails.
  const std::uint16_t port = port_of(fake_.log[0]);
  // Zero would mean that the logged line held no return address, and there would be no listener to
  // talk to.
  ASSERT_NE(port, 0);
  // The listener was started despite the failure, so a return that reaches it is answered as
  // usual, here with the failure page because the request carries an error.
  EXPECT_EQ(test::exchange(port, "GET /callback?to=open&error=x HTTP/1.1\r\n\r\n"),
            answer("200 OK", result_page(false, true)));
}

}  // namespace
}  // namespace qen::sign_in
