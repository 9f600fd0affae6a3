#pragma once
// An HTTPS server on 127.0.0.1 for tests of code that downloads: a certificate authority made at
// test time, fixed files, redirects, answers that stall or never end, and counts of what the
// server saw (TLS handshakes, connections, requests per path).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

struct ssl_ctx_st;

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qen::test {

// PEM files written into `dir`, made fresh for each test run (EC P-256 keys).
struct TestPki {
  std::filesystem::path ca_file;  // the authority a client under test is told to trust
  // For 127.0.0.1 and localhost, signed by ca_file's authority.
  std::filesystem::path server_cert, server_key;
  // For 127.0.0.1 and localhost, signed by an unrelated authority.
  std::filesystem::path stranger_cert, stranger_key;
  // Signed by ca_file's authority, for another name only (other.invalid).
  std::filesystem::path misnamed_cert, misnamed_key;

  static TestPki create(const std::filesystem::path& dir);
};

class HttpsFixture {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The longest any held answer waits before it gives up on its own.
  static constexpr std::chrono::seconds k_hold_limit{60};

  HttpsFixture(const std::filesystem::path& cert, const std::filesystem::path& key);
  // Plain http, for what must never be fetched.
  HttpsFixture();
  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;
  ~HttpsFixture();

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" + path (http for a plain fixture)
  std::string url(std::string_view path) const;

  // GET `path` answers `body` with a Content-Length.
  void file(const std::string& path, std::string body, std::string content_type = "application/octet-stream");
  // GET `path` answers `status` with `body`.
  void status(const std::string& path, int status, std::string body);
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // GET `path` sends `prefix` (headers first when it is empty) of a body announced as larger, then
  // sends nothing more until the fixture ends or release() is called.
  void stall(const std::string& path, std::string prefix = "");
  void release();
  // GET `path` answers a chunked body of `chunk` repeated without end, until the client leaves.
  void stream_forever(const std::string& path, std::string chunk);
  // Any other behaviour: the handler runs on a server thread.
  void handle(const std::string& path, Handler handler);

  // TLS handshakes completed (resumed ones included), and TCP connections that sent a request.
  std::size_t handshakes() const;
  std::size_t connections() const;
  std::size_t requests(const std::string& path) const;
  // Endless or stalled answers that have ended because the client went away or was released.
  std::size_t answers_ended() const;

  bool wait_requests(const std::string& path, std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  bool wait_answers_ended(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void start();
  void count_request(const httplib::Request& request);
  void answer_ended();
  // Waits until release() or the fixture's end, at most k_hold_limit.
  void hold();

  std::unique_ptr<httplib::Server> server_;
  ssl_ctx_st* tls_ = nullptr;  // owned by server_; null for plain http
  std::thread thread_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::size_t> requests_;
  std::set<std::string> clients_;  // "address:port" of each connection
  std::size_t answers_ended_ = 0;
  std::uint64_t release_generation_ = 0;
  bool ending_ = false;
};

}  // namespace qen::test
