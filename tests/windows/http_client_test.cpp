// The WinHTTP client under Wine against the integration suite's HTTPS server, which runs natively
// beside the tests (https_remote, started by ctest's fixture with its certificate authority among
// the prefix's trusted roots) and is driven over its control port.
//
// Measured under Wine 8.0 (Debian's), which decides what these tests can ask:
// - Wine's crypt32 matches the host name only against a certificate's DNS names: an IP address
//   entry is ignored, so https://127.0.0.1 fails the name check (12038) with a certificate made for
//   it. The tests use https://localhost; Windows itself accepts IP address entries.
// - A certificate the system does not trust fails the request with 12157 (secure channel error)
//   rather than Windows's 12175 (security failure), and no secure-failure callback comes.
// - Wine's winhttp.dll carries no message table, so WinHTTP's errors reach callers as
//   "WinHTTP error <code>"; on Windows they are winhttp.dll's own texts.
// - A time-out while the answer is awaited or read fails with the socket's WSAETIMEDOUT (10060),
//   not WinHTTP's 12002.
// - WINHTTP_OPTION_URL gives the address first asked for, not the one redirects led to.
// - Closing a request's handle does not end a call that blocks on it: the call goes on until its
//   time-out (seen still blocked 20 s after the close), where Windows ends it at once.
// - A handshake the server never answers ends at the time-out as 12157, the secure channel error.
// - Requests carry "Connection: Keep-Alive", a header of WinHTTP's own.
// - Connections are kept alive by the WinHTTP session (WinHttpOpen), which every HttpSession of
//   one client shares, so a later HttpSession may reuse an earlier one's connection.
#include "platform_win32/windows_api.hpp"
// After windows.h.
#include <winhttp.h>
#include <winsock2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "platform/http_client.hpp"
#include "platform_win32/winhttp_client.hpp"
#include "support/loopback.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace qen::platform::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::Eq;

// Far above anything these requests need, so only a hang can pass it.
constexpr auto k_generous = 30s;

bool under_wine() {
  static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// What a time-out reaches the caller as: WinHTTP's on Windows, the socket's under Wine.
auto is_timeout_text() {
  return AnyOf(Eq(winhttp_error_text(ERROR_WINHTTP_TIMEOUT)), Eq(files::windows_error_text(WSAETIMEDOUT)));
}

std::string bytes_of(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string query_value(const std::string& text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += k_hex[c >> 4];
      out += k_hex[c & 15];
    }
  }
  return out;
}

// The control port of the native server, which the fixture's set-up wrote down.
std::uint16_t control_port() {
  static const std::uint16_t port = [] {
    const char* folder = std::getenv("QEN_HTTPS_REMOTE");
    if (folder == nullptr) return std::uint16_t{0};
    std::ifstream in(std::string("Z:") + folder + "/control-port");
    unsigned value = 0;
    in >> value;
    return static_cast<std::uint16_t>(value);
  }();
  return port;
}

// One exchange with the control port; the answer's body, or a failure of the calling test.
std::string control(const std::string& method, const std::string& target, const std::string& body = "") {
  std::ostringstream request;
  request << method << " " << target << " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          << "Content-Length: " << body.size() << "\r\n\r\n"
          << body;
  // Waits on the server side end within their own bound (30 s).
  const auto answer = test::exchange(control_port(), request.str(), 60s);
  const auto head_end = answer ? answer->find("\r\n\r\n") : std::string::npos;
  if (!answer || answer->rfind("HTTP/1.1 200", 0) != 0 || head_end == std::string::npos) {
    ADD_FAILURE() << method << " " << target << ": " << (answer ? *answer : "no answer");
    return "";
  }
  return answer->substr(head_end + 4);
}

// A fixture of the native server: what HttpsFixture offers in the integration suite, by remote.
class RemoteFixture {
 public:
  // "server" (for localhost and 127.0.0.1, by the trusted authority), "stranger" (the same names,
  // by an authority nobody trusts), "misnamed" (the trusted authority, for other.invalid only),
  // "plain" (http).
  explicit RemoteFixture(const std::string& cert) : plain_(cert == "plain") {
    std::istringstream answer(control("POST", "/fixtures?cert=" + cert));
    answer >> id_ >> port_;
  }
  RemoteFixture(const RemoteFixture&) = delete;
  RemoteFixture& operator=(const RemoteFixture&) = delete;
  ~RemoteFixture() {
    if (id_ != 0) control("DELETE", "/fixtures/" + std::to_string(id_));
  }

  std::string url(const std::string& path) const {
    return (plain_ ? "http://localhost:" : "https://localhost:") + std::to_string(port_) + path;
  }

  void file(const std::string& path, const std::string& body) { set_up("file", path, "", body); }
  void status(const std::string& path, int status, const std::string& body) {
    set_up("status", path, "&status=" + std::to_string(status), body);
  }
  void redirect(const std::string& path, const std::string& location) {
    set_up("redirect", path, "&location=" + query_value(location));
  }
  // path/<n> redirects n times on this fixture before it reaches /target.
  void hops(const std::string& path) { set_up("hops", path); }
  // path answers the names of the request's headers, one a line.
  void headers(const std::string& path) { set_up("headers", path); }
  void stall(const std::string& path, const std::string& prefix = "") { set_up("stall", path, "", prefix); }
  void stream_forever(const std::string& path, const std::string& chunk) {
    set_up("stream_forever", path, "", chunk);
  }

  std::size_t requests(const std::string& path) const { return ask("count", "requests", path); }
  std::size_t handshakes() const { return ask("count", "handshakes"); }
  std::size_t connections() const { return ask("count", "connections"); }
  bool wait_requests(const std::string& path, std::size_t count) const {
    return ask("wait", "requests", path, count) == 1;
  }
  bool wait_answers_ended(std::size_t count) const { return ask("wait", "answers_ended", "", count) == 1; }

 private:
  void set_up(const std::string& what, const std::string& path, const std::string& more = "",
              const std::string& body = "") {
    control("POST", "/fixtures/" + std::to_string(id_) + "/" + what + "?path=" + query_value(path) + more,
            body);
  }
  std::size_t ask(const std::string& question, const std::string& what, const std::string& path = "",
                  std::size_t count = 0) const {
    const std::string answer =
        control("GET", "/fixtures/" + std::to_string(id_) + "/" + question + "?what=" + what +
                           "&path=" + query_value(path) + "&count=" + std::to_string(count));
    return answer.empty() ? 0 : std::stoul(answer);
  }

  bool plain_;
  unsigned long id_ = 0;
  unsigned port_ = 0;
};

// A loopback port with a socket of this process bound to it and never listening, so nothing else
// takes it and a connection to it is refused; or listening and never accepting, so a connection
// is made and nothing ever answers (not even the TLS handshake).
class OwnPort {
 public:
  explicit OwnPort(bool listening) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (socket_ == INVALID_SOCKET ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        (listening && ::listen(socket_, 8) != 0))
      ADD_FAILURE() << "a loopback socket: " << ::WSAGetLastError();
    port_ = ntohs(address.sin_port);
  }
  OwnPort(const OwnPort&) = delete;
  OwnPort& operator=(const OwnPort&) = delete;
  ~OwnPort() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    ::WSACleanup();
  }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned port_ = 0;
};

class WinHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(control_port(), 0) << "no control port: run under ctest, whose fixture starts the server";
  }

  RemoteFixture& server() {
    if (!server_) server_ = std::make_unique<RemoteFixture>("server");
    return *server_;
  }

  test::TempDir dir_;
  std::unique_ptr<HttpClient> client_ = create_winhttp_client("");
  std::unique_ptr<RemoteFixture> server_;
};

TEST_F(WinHttpClientTest, SequentialRequestsOfOneSessionShareOneConnectionAndHandshake) {
  const std::string body = bytes_of(4096);
  server().file("/small", body);
  auto session = client_->open_session();
  for (int i = 0; i < 100; ++i) {
    auto response = session->get(server().url("/small"), {});
    ASSERT_TRUE(response.ok()) << i << ": " << response.error_text();
    ASSERT_EQ(response->status, 200);
    ASSERT_EQ(response->body, body);
  }
  EXPECT_EQ(server().requests("/small"), 100u);
  EXPECT_EQ(server().connections(), 1u);
  EXPECT_EQ(server().handshakes(), 1u);
}

TEST_F(WinHttpClientTest, SendsNoHeadersOfItsOwn) {
  server().headers("/headers");
  auto response = client_->open_session()->get(server().url("/headers"), {});
  ASSERT_TRUE(response.ok()) << response.error_text();
  std::set<std::string> names;
  std::istringstream lines(response->body);
  for (std::string name; std::getline(lines, name);) names.insert(name);
  // Wine's WinHTTP adds its keep-alive header; nothing else may come but the host.
  names.erase("Connection");
  // The server adds the connection's addresses as pseudo-headers.
  const std::set<std::string> expected = {"Host", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  EXPECT_EQ(names, expected);
}

TEST_F(WinHttpClientTest, StatusesOtherThan2xxAreResponses) {
  struct Case {
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{404, "no such thing"}, {500, "broken"}, {403, "forbidden"}}) {
    const std::string path = "/status/" + std::to_string(c.status);
    server().status(path, c.status, c.body);
    auto response = client_->open_session()->get(server().url(path), {});
    ASSERT_TRUE(response.ok()) << c.status << ": " << response.error_text();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(WinHttpClientTest, FollowsRedirectsOnlyToHttpsAndAtMostTen) {
  server().file("/target", "arrived");
  server().redirect("/to-https", server().url("/target"));
  RemoteFixture plain("plain");
  plain.file("/target", "arrived insecurely");
  const std::string insecure = plain.url("/target");
  server().redirect("/to-http", insecure);
  server().hops("/hops");

  struct Case {
    std::string path;
    bool followed;
  };
  for (const auto& c :
       std::vector<Case>{{"/to-https", true}, {"/hops/10", true}, {"/to-http", false}, {"/hops/11", false}}) {
    const auto before = server().requests("/target");
    auto response = client_->open_session()->get(server().url(c.path), {});
    if (c.followed) {
      ASSERT_TRUE(response.ok()) << c.path << ": " << response.error_text();
      EXPECT_EQ(response->status, 200) << c.path;
      EXPECT_EQ(response->body, "arrived") << c.path;
      if (!under_wine()) {
        EXPECT_EQ(response->final_url, server().url("/target")) << c.path;
      }
    } else {
      ASSERT_FALSE(response.ok()) << c.path << ": answered " << response->status;
      EXPECT_EQ(response.error_text(), winhttp_error_text(ERROR_WINHTTP_REDIRECT_FAILED)) << c.path;
      EXPECT_EQ(server().requests("/target"), before) << c.path;
    }
  }
  EXPECT_EQ(plain.requests("/target"), 0u);

  // Nor may the first address be anything but https.
  EXPECT_EQ(test::error_text(client_->open_session()->get(insecure, {})), "only https");
  EXPECT_EQ(plain.requests("/target"), 0u);
}

TEST_F(WinHttpClientTest, RefusesCertificatesTheSystemDoesNotTrustWithItsText) {
  struct Case {
    const char* cert;
    const char* name;
  };
  for (const auto& c :
       std::vector<Case>{{"stranger", "unrelated authority"}, {"misnamed", "another host name"}}) {
    RemoteFixture fixture(c.cert);
    fixture.file("/x", "secret");
    auto response = client_->open_session()->get(fixture.url("/x"), {});
    ASSERT_FALSE(response.ok()) << c.name;
    // Windows's code for this is 12175, Wine's 12157 (see the top of this file).
    EXPECT_THAT(response.error_text(), AnyOf(Eq(winhttp_error_text(ERROR_WINHTTP_SECURE_FAILURE)),
                                             Eq(winhttp_error_text(ERROR_WINHTTP_SECURE_CHANNEL_ERROR))))
        << c.name;
    EXPECT_EQ(fixture.requests("/x"), 0u) << c.name;
  }

  // No authority can be added to the client's own trust: a test build's file is refused outright.
  server().file("/x", "secret");
  auto own_trust = create_winhttp_client((dir_ / "ca.pem").string());
  EXPECT_EQ(test::error_text(own_trust->open_session()->get(server().url("/x"), {})),
            "WinHTTP trusts the system's certificate store only");
  EXPECT_EQ(server().requests("/x"), 0u);
  // The system's trust is what lets the same server through.
  auto trusted = client_->open_session()->get(server().url("/x"), {});
  ASSERT_TRUE(trusted.ok()) << trusted.error_text();
  EXPECT_EQ(trusted->body, "secret");
}

TEST_F(WinHttpClientTest, ConnectionsRefusedOrNeverAnsweredFailWithWinHttpsText) {
  const OwnPort refusing(false);
  const OwnPort silent(true);
  struct Case {
    const char* name;
    std::string url;
    DWORD error;
  };
  for (const auto& c : std::vector<Case>{{"refused", refusing.url("/"), ERROR_WINHTTP_CANNOT_CONNECT},
                                         {"no TLS handshake", silent.url("/"), ERROR_WINHTTP_TIMEOUT}}) {
    HttpRequestOptions options;
    options.total_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto response = client_->open_session()->get(c.url, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, k_generous) << c.name;
    if (c.error == ERROR_WINHTTP_TIMEOUT && under_wine())
      EXPECT_EQ(test::error_text(response), winhttp_error_text(ERROR_WINHTTP_SECURE_CHANNEL_ERROR)) << c.name;
    else if (c.error == ERROR_WINHTTP_TIMEOUT)
      EXPECT_THAT(test::error_text(response), is_timeout_text()) << c.name;
    else
      EXPECT_EQ(test::error_text(response), winhttp_error_text(c.error)) << c.name;
  }
}

TEST_F(WinHttpClientTest, BodyCapAllowsExactlyItsSizeAndAbortsPastIt) {
  constexpr std::uint64_t cap = 100'003;
  server().file("/exact", bytes_of(cap));
  server().file("/over", bytes_of(cap + 1));
  server().stream_forever("/endless", bytes_of(16 * 1024));

  struct Case {
    std::string path;
    bool fits;
  };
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
      const fs::path target = dir_ / "download";
      auto response = to_file ? session->get_to_file(server().url(c.path), target, options)
                              : session->get(server().url(c.path), options);
      EXPECT_LE(most, cap);
      if (c.fits) {
        ASSERT_TRUE(response.ok()) << response.error_text();
        EXPECT_EQ(to_file ? fs::file_size(target) : response->body.size(), cap);
      } else {
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(test::error_text(response), k_http_too_large);
        EXPECT_EQ(response.error_kind(), ErrorKind::too_large);
        EXPECT_FALSE(fs::exists(target));
      }
      fs::remove(target);
      if (c.path == "/endless") {
        // The server sees the client hang up: the transfer was ended, not drained.
        ++endless_runs;
        EXPECT_TRUE(server().wait_answers_ended(endless_runs));
      }
    }
  }
}

TEST_F(WinHttpClientTest, AServerThatStallsEndsInTheTimeOut) {
  server().stall("/silent");
  server().stall("/half", bytes_of(5000));
  server().file("/small", "fine");
  for (const std::string path : {"/silent", "/half"}) {
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(path + (to_file ? " to a file" : " in memory"));
      auto session = client_->open_session();
      HttpRequestOptions options;
      options.total_timeout = 300ms;
      const fs::path target = dir_ / "download";
      const auto start = std::chrono::steady_clock::now();
      auto response = to_file ? session->get_to_file(server().url(path), target, options)
                              : session->get(server().url(path), options);
      EXPECT_LT(std::chrono::steady_clock::now() - start, k_generous);
      EXPECT_THAT(test::error_text(response), is_timeout_text());
      EXPECT_FALSE(fs::exists(target));
      // The session stays usable after a failed request.
      auto next = session->get(server().url("/small"), {});
      ASSERT_TRUE(next.ok()) << next.error_text();
      EXPECT_EQ(next->body, "fine");
    }
  }
}

TEST_F(WinHttpClientTest, StreamsIntoAFile) {
  const std::string body = bytes_of(3 * 1024 * 1024 + 17, 7);
  server().file("/big", body);
  const fs::path target = dir_ / "big.bin";
  {
    std::ofstream(target)
        << "an older and longer file that must be replaced entirely, not overwritten in place";
  }
  auto session = client_->open_session();
  auto response = session->get_to_file(server().url("/big"), target, {});
  ASSERT_TRUE(response.ok()) << response.error_text();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->body.empty());
  EXPECT_EQ(dir_.read("big.bin"), body);

  // A failed download removes what it wrote, and the file it replaced.
  server().stream_forever("/endless", bytes_of(8192));
  HttpRequestOptions capped;
  capped.max_body = 1'000'000;
  auto failed = session->get_to_file(server().url("/endless"), target, capped);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(fs::exists(target));

  // A file that cannot be created is the system's error, before any request.
  auto nowhere = session->get_to_file(server().url("/big"), dir_ / "no-such-dir" / "x", {});
  EXPECT_EQ(test::error_text(nowhere), files::os_error_text(ENOENT));
  EXPECT_EQ(server().requests("/big"), 1u);
}

TEST_F(WinHttpClientTest, ReportsProgressAndStopsWhenTheCallbackSaysSo) {
  const std::string body = bytes_of(1024 * 1024);
  server().file("/big", body);
  auto session = client_->open_session();

  std::vector<std::uint64_t> seen;
  HttpRequestOptions watched;
  watched.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    EXPECT_EQ(total, body.size());
    seen.push_back(received);
    return true;
  };
  ASSERT_TRUE(session->get(server().url("/big"), watched).ok());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), body.size());

  HttpRequestOptions stopped;
  stopped.progress = [](std::uint64_t, std::optional<std::uint64_t>) { return false; };
  auto response = session->get(server().url("/big"), stopped);
  EXPECT_EQ(test::error_text(response), k_http_cancelled);
  EXPECT_EQ(response.error_kind(), ErrorKind::cancelled);
  // Only that transfer ended; the session goes on.
  auto again = session->get(server().url("/big"), {});
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(again->body, body);
}

TEST_F(WinHttpClientTest, CancelFromAnotherThreadEndsTheRequestAndRefusesLaterOnes) {
  server().stall("/silent");
  server().stall("/half", bytes_of(5000));
  server().file("/small", "fine");
  for (const std::string path : {"/silent", "/half"}) {
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(path + (to_file ? " to a file" : " in memory"));
      auto session = client_->open_session();
      const auto seen = server().requests(path);
      std::thread canceller([&] {
        // Cancels once the request is in flight (or after the bound, which the checks below catch).
        server().wait_requests(path, seen + 1);
        session->cancel();
      });
      const fs::path target = dir_ / "download";
      // Under Wine the cancelled call ends only at its time-out (see the top of this file): a short
      // one lets the test see what the cancel makes of that end.
      HttpRequestOptions options;
      if (under_wine()) options.total_timeout = 2s;
      const auto start = std::chrono::steady_clock::now();
      auto response = to_file ? session->get_to_file(server().url(path), target, options)
                              : session->get(server().url(path), options);
      canceller.join();
      EXPECT_LT(std::chrono::steady_clock::now() - start, k_generous);
      EXPECT_EQ(test::error_text(response), k_http_cancelled);
      EXPECT_EQ(response.error_kind(), ErrorKind::cancelled);
      EXPECT_FALSE(fs::exists(target));

      auto later = session->get(server().url("/small"), {});
      EXPECT_EQ(test::error_text(later), k_http_cancelled);
      EXPECT_EQ(later.error_kind(), ErrorKind::cancelled);
      EXPECT_EQ(server().requests("/small"), 0u);
    }
  }
}

}  // namespace
}  // namespace qen::platform::win32
