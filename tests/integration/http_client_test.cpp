// The libcurl HTTP client against a real HTTPS server on loopback, with a certificate authority
// made for the test run.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.hpp"
#include "platform_gtk/curl_http_client.hpp"
#include "support/https_fixture.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace qen::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsFixture;
using test::TestPki;

// Far above anything these requests need, so only a hang can pass it.
constexpr auto k_generous = 30s;

// The same seed gives the same bytes in every run, so a failing comparison can be repeated. Each
// byte is the low eight bits of one draw, so bodies may hold zero bytes and line breaks, which a
// text-minded transfer would damage.
std::string bytes_of(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Every test gets its own directory, certificate authority, client and server, so the request and
// connection counts start from zero. The client is told to trust the authority that signed the
// server's certificate; tests that need another trust build their own client.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() : pki_(TestPki::create(dir_.path())), client_(create_http_client(pki_.ca_file.string())) {}

  // Starts the server on first use, without a lock. A test that also calls this from a second
  // thread must have called it on its own thread before, as the cancelling test does when it
  // registers its paths.
  HttpsFixture& server() {
    if (!server_) server_ = std::make_unique<HttpsFixture>(pki_.server_cert, pki_.server_key);
    return *server_;
  }

  // The order of these members matters: the authority's files are written into the directory, and
  // the client is built from the path of one of them. Destruction runs backwards, so the directory
  // goes last.
  test::TempDir dir_;
  TestPki pki_;
  std::unique_ptr<HttpClient> client_;
  std::unique_ptr<HttpsFixture> server_;
};

// Connections and TLS handshakes are counted apart, so both a lost keep-alive and a repeated
// handshake would show. The first session is closed before the second opens; if the client itself
// pooled connections, the second would reuse one and the count would stay at 1.
TEST_F(HttpClientTest, SequentialRequestsOfOneSessionShareOneConnectionAndHandshake) {
  const std::string body = bytes_of(4096);
  server().file("/small", body);
  {
    auto session = client_->open_session();
    for (int i = 0; i < 100; ++i) {
      auto response = session->get(server().url("/small"), {});
      ASSERT_TRUE(response.ok()) << i << ": " << response.error_text();
      ASSERT_EQ(response->status, 200);
      ASSERT_EQ(response->body, body);
    }
  }
  EXPECT_EQ(server().requests("/small"), 100u);
  EXPECT_EQ(server().connections(), 1u);
  EXPECT_EQ(server().handshakes(), 1u);

  // A session of its own connects anew, so the counts above are the session's doing.
  auto other = client_->open_session();
  ASSERT_TRUE(other->get(server().url("/small"), {}).ok());
  EXPECT_EQ(server().connections(), 2u);
  EXPECT_EQ(server().handshakes(), 2u);
}

TEST_F(HttpClientTest, SendsNoHeadersOfItsOwn) {
  std::set<std::string> names;
  std::mutex mutex;
  // The handler runs on a thread of the server, hence the mutex around the names, taken again
  // below for the comparison.
  server().handle("/headers", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    for (const auto& [name, value] : request.headers) names.insert(name);
    response.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(client_->open_session()->get(server().url("/headers"), {}).ok());
  std::lock_guard lock(mutex);
  // The server adds the connection's addresses as pseudo-headers.
  const std::set<std::string> expected = {"Host",        "Accept",     "REMOTE_ADDR",
                                          "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  // Compared as a whole set, so one extra header, such as a User-Agent, fails the test just as a
  // missing one does.
  EXPECT_EQ(names, expected);
}

// A result that is ok means only that an answer arrived, whatever its status. Callers have to look
// at the status themselves, and the body of an error answer is kept for them.
TEST_F(HttpClientTest, StatusesOtherThan2xxAreResponses) {
  struct Case {
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{404, "no such thing"}, {500, "broken"}, {403, "forbidden"}}) {
    std::string path = "/status/" + std::to_string(c.status);
    server().status(path, c.status, c.body);
    auto response = client_->open_session()->get(server().url(path), {});
    ASSERT_TRUE(response.ok()) << c.status << ": " << response.error_text();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttpsAndAtMostTen) {
  server().file("/target", "arrived", "text/plain");
  server().redirect("/to-https", server().url("/target"));
  // Built without a certificate, this fixture serves plain http. It has a page under the same
  // path, so a client that followed the redirect would get a real answer and be noticed.
  HttpsFixture plain;
  plain.file("/target", "arrived insecurely", "text/plain");
  const std::string insecure = plain.url("/target");
  server().redirect("/to-http", insecure);
  // /hops/N redirects N times before it reaches the target.
  server().handle(R"(/hops/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    // /hops/10 leads to /hops/9 and so on down to /hops/1, which leads to the target: ten
    // redirects, the most allowed. /hops/11 needs one more and must fail.
    int left = std::stoi(request.matches[1]);
    response.set_redirect(left == 1 ? server().url("/target")
                                    : server().url("/hops/" + std::to_string(left - 1)));
  });

  struct Case {
    std::string path;
    bool followed;
  };
  for (const auto& c :
       std::vector<Case>{{"/to-https", true}, {"/hops/10", true}, {"/to-http", false}, {"/hops/11", false}}) {
    // The followed cases have already fetched the target, so a refused case is held against the
    // count just before it, not against zero.
    auto before = server().requests("/target");
    auto response = client_->open_session()->get(server().url(c.path), {});
    if (c.followed) {
      ASSERT_TRUE(response.ok()) << c.path << ": " << response.error_text();
      EXPECT_EQ(response->status, 200) << c.path;
      EXPECT_EQ(response->body, "arrived") << c.path;
      // The final address is that of the page that answered, not the one asked for.
      EXPECT_EQ(response->final_url, server().url("/target")) << c.path;
    } else {
      ASSERT_FALSE(response.ok()) << c.path;
      EXPECT_FALSE(response.error_text().empty());
      EXPECT_EQ(server().requests("/target"), before) << c.path;
    }
  }
  // Zero requests shows that the client refused before it sent anything, rather than fetching the
  // page and dropping it.
  EXPECT_EQ(plain.requests("/target"), 0u);

  // Nor may the first address be anything but https.
  auto direct = client_->open_session()->get(insecure, {});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(plain.requests("/target"), 0u);
}

TEST_F(HttpClientTest, RefusesCertificatesItDoesNotTrust) {
  struct Case {
    const char* name;
    fs::path cert, key;
    bool client_trusts_test_ca;
  };
  // Each row has a single reason to be refused: a signer the client does not know, a certificate
  // for another host, and lastly the very certificate the other tests accept, shown to a client
  // that was not given the test authority.
  const std::vector<Case> cases = {
      {"unrelated authority", pki_.stranger_cert, pki_.stranger_key, true},
      {"another host name", pki_.misnamed_cert, pki_.misnamed_key, true},
      {"system store only", pki_.server_cert, pki_.server_key, false},
  };
  for (const auto& c : cases) {
    HttpsFixture fixture(c.cert, c.key);
    fixture.file("/x", "secret");
    auto client = create_http_client(c.client_trusts_test_ca ? pki_.ca_file.string() : "");
    auto response = client->open_session()->get(fixture.url("/x"), {});
    ASSERT_FALSE(response.ok()) << c.name;
    EXPECT_FALSE(response.error_text().empty()) << c.name;
    // The handshake has to fail before the request is sent, so neither the path nor the headers
    // reach a server that did not prove itself.
    EXPECT_EQ(fixture.requests("/x"), 0u) << c.name;
  }

  // Creating a client with a missing authority file does not fail by itself. The error comes with
  // the first request and has to name the file, or the cause would be hard to find.
  auto unreadable = create_http_client((dir_ / "missing.pem").string());
  auto response = unreadable->open_session()->get(server().url("/x"), {});
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error_text().find("missing.pem"), std::string::npos) << response.error_text();
}

TEST_F(HttpClientTest, BodyCapAllowsExactlyItsSizeAndAbortsPastIt) {
  // /exact has 100,003 bytes and /over 100,004, so a limit off by one in either direction fails.
  // In the endless stream of 16 KiB pieces, six make 98,304 bytes and a seventh 114,688, so the
  // limit falls inside a piece.
  constexpr std::uint64_t cap = 100'003;
  server().file("/exact", bytes_of(cap));
  server().file("/over", bytes_of(cap + 1));
  server().stream_forever("/endless", bytes_of(16 * 1024));

  struct Case {
    std::string path;
    bool fits;
  };
  // Counts over both rounds, in memory and to a file, because the server's tally of ended answers
  // is not reset between them: the first round waits for 1, the second for 2.
  std::size_t endless_runs = 0;
  for (bool to_file : {false, true}) {
    for (const auto& c : std::vector<Case>{{"/exact", true}, {"/over", false}, {"/endless", false}}) {
      SCOPED_TRACE(c.path + (to_file ? " to a file" : " in memory"));
      HttpRequestOptions options;
      options.max_body = cap;
      std::uint64_t most = 0;
      options.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) {
        most = std::max(most, received);
        return true;
      };
      auto session = client_->open_session();
      fs::path target = dir_ / "download";
      auto response = to_file ? session->get_to_file(server().url(c.path), target, options)
                              : session->get(server().url(c.path), options);
      // Progress may not report bytes past the limit, even for a transfer that is about to be
      // ended for exceeding it.
      EXPECT_LE(most, cap);
      if (c.fits) {
        ASSERT_TRUE(response.ok()) << response.error_text();
        EXPECT_EQ(to_file ? fs::file_size(target) : response->body.size(), cap);
      } else {
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(qen::test::error_text(response), k_http_too_large);
        EXPECT_EQ(response.error_kind(), ErrorKind::too_large);
        EXPECT_FALSE(fs::exists(target));
      }
      // Clears the file that /exact leaves, so that the next case's check for a missing file is
      // not misled. Removing a file that is not there is no error.
      fs::remove(target);
      if (c.path == "/endless") {
        // The server sees the client hang up: the transfer was ended, not drained.
        ++endless_runs;
        EXPECT_TRUE(server().wait_answers_ended(endless_runs));
      }
    }
  }
}

// /silent stalls without a body, while /half is given 5000 bytes first, so a download may already
// have written to its file when the time runs out. The partial file has to go as well.
TEST_F(HttpClientTest, AServerThatStallsEndsInTheTimeOut) {
  server().stall("/silent");
  server().stall("/half", bytes_of(5000));
  server().file("/small", "fine");
  for (const std::string path : {"/silent", "/half"}) {
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(path + (to_file ? " to a file" : " in memory"));
      auto session = client_->open_session();
      HttpRequestOptions options;
      options.total_timeout = 300ms;
      fs::path target = dir_ / "download";
      auto start = std::chrono::steady_clock::now();
      auto response = to_file ? session->get_to_file(server().url(path), target, options)
                              : session->get(server().url(path), options);
      EXPECT_LT(std::chrono::steady_clock::now() - start, k_generous);
      ASSERT_FALSE(response.ok());
      EXPECT_NE(response.error_text().find("timed out"), std::string::npos) << response.error_text();
      EXPECT_FALSE(fs::exists(target));
      // The session stays usable after a failed request.
      auto next = session->get(server().url("/small"), {});
      ASSERT_TRUE(next.ok()) << next.error_text();
      EXPECT_EQ(next->body, "fine");
    }
  }
}

TEST_F(HttpClientTest, StreamsIntoAFile) {
  const std::string body = bytes_of(3 * 1024 * 1024 + 17, 7);
  server().file("/big", body);
  fs::path target = dir_ / "big.bin";
  {
    // The stream is a temporary, closed at the end of the statement, so the old text is on disk
    // before the download starts.
    std::ofstream(target)
        << "an older and longer file that must be replaced entirely, not overwritten in place";
  }
  auto session = client_->open_session();
  auto response = session->get_to_file(server().url("/big"), target, {});
  ASSERT_TRUE(response.ok()) << response.error_text();
  EXPECT_EQ(response->status, 200);
  // What went to the file is not kept in memory a second time.
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(dir_.read("big.bin"), body);

  // A failed download removes what it wrote, and the file it replaced.
  server().stream_forever("/endless", bytes_of(8192));
  HttpRequestOptions capped;
  capped.max_body = 1'000'000;
  auto failed = session->get_to_file(server().url("/endless"), target, capped);
  ASSERT_FALSE(failed.ok());
  // Before this request the path held the complete /big download. A caller that needs the old file
  // if a download fails must therefore download to another path and swap afterwards.
  EXPECT_FALSE(fs::exists(target));

  // A file that cannot be created is the system's error, before any request.
  auto nowhere = session->get_to_file(server().url("/big"), dir_ / "no-such-dir" / "x", {});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_NE(nowhere.error_text().find("No such file or directory"), std::string::npos)
      << nowhere.error_text();
  // Still the one request of the successful download: the target file is opened before the server
  // is asked.
  EXPECT_EQ(server().requests("/big"), 1u);
}

TEST_F(HttpClientTest, ReportsProgressAndStopsWhenTheCallbackSaysSo) {
  const std::string body = bytes_of(1024 * 1024);
  server().file("/big", body);
  auto session = client_->open_session();

  std::vector<std::uint64_t> seen;
  HttpRequestOptions watched;
  watched.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    // The server announces the length of this body, so the total is known from the first call on.
    // A body without a length would leave it empty.
    EXPECT_EQ(total, body.size());
    seen.push_back(received);
    return true;
  };
  ASSERT_TRUE(session->get(server().url("/big"), watched).ok());
  ASSERT_FALSE(seen.empty());
  // Sorted allows equal neighbours: the callback may be told the same count twice, but the count
  // may not go back. The last call has to report the full size, so that a progress display reaches
  // its end.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), body.size());

  HttpRequestOptions stopped;
  stopped.progress = [](std::uint64_t, std::optional<std::uint64_t>) { return false; };
  auto response = session->get(server().url("/big"), stopped);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(qen::test::error_text(response), k_http_cancelled);
  EXPECT_EQ(response.error_kind(), ErrorKind::cancelled);
  // Only that transfer ended; the session goes on.
  auto again = session->get(server().url("/big"), {});
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(again->body, body);
}

// Cancelling is final for a session, unlike a progress callback that returns false, which ends one
// transfer and leaves the session usable. Each round therefore opens a session of its own.
TEST_F(HttpClientTest, CancelFromAnotherThreadEndsTheRequestAndRefusesLaterOnes) {
  server().stall("/silent");
  server().stall("/half", bytes_of(5000));
  server().file("/small", "fine");
  for (const std::string path : {"/silent", "/half"}) {
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(path + (to_file ? " to a file" : " in memory"));
      auto session = client_->open_session();
      // Read before the thread starts and before the request is sent. The server's count runs on
      // over the rounds, so the thread waits for one more than this, not for a request of an
      // earlier round.
      auto seen = server().requests(path);
      std::thread canceller([&] {
        // Cancels once the request is in flight (or after the bound, which the checks below catch).
        server().wait_requests(path, seen + 1);
        session->cancel();
      });
      fs::path target = dir_ / "download";
      auto start = std::chrono::steady_clock::now();
      auto response = to_file ? session->get_to_file(server().url(path), target, {})
                              : session->get(server().url(path), {});
      // Joined before the first assertion, since a failed one returns from the test, and
      // destroying a thread that is still joinable ends the whole process.
      canceller.join();
      EXPECT_LT(std::chrono::steady_clock::now() - start, k_generous);
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(qen::test::error_text(response), k_http_cancelled);
      EXPECT_EQ(response.error_kind(), ErrorKind::cancelled);
      EXPECT_FALSE(fs::exists(target));

      auto later = session->get(server().url("/small"), {});
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(qen::test::error_text(later), k_http_cancelled);
      EXPECT_EQ(later.error_kind(), ErrorKind::cancelled);
      // The refusal happens without asking the server: the count stays at zero through all four
      // rounds.
      EXPECT_EQ(server().requests("/small"), 0u);
    }
  }
}

}  // namespace
}  // namespace qen::platform::gtk
