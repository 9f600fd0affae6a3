// The integration suite's HTTPS fixture server as a Linux program that Windows tests under Wine
// drive over a plain-HTTP control port on loopback: the Windows build has no OpenSSL, and a
// fixture in the test process would be Wine's TLS talking to itself.
//   https_remote FOLDER
// Makes the test run's certificates in FOLDER (ca.pem is the authority the Windows side adds to
// its trusted roots), then writes the control port as one line to descriptor 3 and closes it.
//
// Control requests (parameters in the query, a body where the fixture call takes one):
//   POST /fixtures?cert=server|stranger|misnamed|plain   -> "<id> <port>"
//   POST /fixtures/<id>/file?path=P[&type=T]               body: the file
//   POST /fixtures/<id>/status?path=P&status=N             body: the answer's body
//   POST /fixtures/<id>/redirect?path=P&location=L[&status=N]
//   POST /fixtures/<id>/hops?path=P   P/<n> redirects to P/<n-1> on the same host, P/1 to /target
//   POST /fixtures/<id>/headers?path=P   answers the request's header names, one a line
//   POST /fixtures/<id>/stall?path=P                       body: the prefix sent before stalling
//   POST /fixtures/<id>/stream_forever?path=P              body: the chunk repeated
//   POST /fixtures/<id>/release
//   GET  /fixtures/<id>/count?what=requests&path=P | what=handshakes|connections|answers_ended
//   GET  /fixtures/<id>/wait?what=requests&path=P&count=N | what=answers_ended&count=N -> 1 or 0
//   DELETE /fixtures/<id>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "https_fixture.hpp"

namespace {

using qen::test::HttpsFixture;
using qen::test::TestPki;

class Remote {
 public:
  explicit Remote(const std::filesystem::path& folder) : pki_(TestPki::create(folder)) {}

  void serve() {
    control_.Post("/fixtures", [this](const httplib::Request& request, httplib::Response& response) {
      create(request, response);
    });
    control_.Post(
        R"(/fixtures/(\d+)/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
          with_fixture(request, response, [&](HttpsFixture& fixture) { set_up(fixture, request, response); });
        });
    control_.Get(
        R"(/fixtures/(\d+)/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
          with_fixture(request, response, [&](HttpsFixture& fixture) { ask(fixture, request, response); });
        });
    control_.Delete(R"(/fixtures/(\d+))",
                    [this](const httplib::Request& request, httplib::Response& response) {
                      std::shared_ptr<HttpsFixture> gone;
                      {
                        std::lock_guard lock(mutex_);
                        auto it = fixtures_.find(std::stoul(request.matches[1]));
                        if (it != fixtures_.end()) {
                          gone = std::move(it->second);
                          fixtures_.erase(it);
                        }
                      }
                      response.set_content(gone ? "ended" : "no such fixture", "text/plain");
                      if (!gone) response.status = 404;
                    });
    // Waits block a worker each; a handful of tests run at once, each with a few waiting.
    control_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    const int port = control_.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      std::fprintf(stderr, "https_remote: cannot bind the control port\n");
      std::exit(1);
    }
    const std::string line = std::to_string(port) + "\n";
    if (::write(3, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
    ::close(3);
    control_.listen_after_bind();
  }

 private:
  void create(const httplib::Request& request, httplib::Response& response) {
    const std::string cert = request.get_param_value("cert");
    std::shared_ptr<HttpsFixture> fixture;
    if (cert == "server")
      fixture = std::make_shared<HttpsFixture>(pki_.server_cert, pki_.server_key);
    else if (cert == "stranger")
      fixture = std::make_shared<HttpsFixture>(pki_.stranger_cert, pki_.stranger_key);
    else if (cert == "misnamed")
      fixture = std::make_shared<HttpsFixture>(pki_.misnamed_cert, pki_.misnamed_key);
    else if (cert == "plain")
      fixture = std::make_shared<HttpsFixture>();
    if (!fixture) {
      response.status = 400;
      response.set_content("no such certificate: " + cert, "text/plain");
      return;
    }
    std::lock_guard lock(mutex_);
    const unsigned long id = ++last_id_;
    const auto port = fixture->port();
    fixtures_[id] = std::move(fixture);
    response.set_content(std::to_string(id) + " " + std::to_string(port), "text/plain");
  }

  template <typename Action>
  void with_fixture(const httplib::Request& request, httplib::Response& response, Action action) {
    std::shared_ptr<HttpsFixture> fixture;
    {
      std::lock_guard lock(mutex_);
      auto it = fixtures_.find(std::stoul(request.matches[1]));
      if (it != fixtures_.end()) fixture = it->second;
    }
    if (!fixture) {
      response.status = 404;
      response.set_content("no such fixture", "text/plain");
      return;
    }
    action(*fixture);
    if (response.body.empty() && response.status != 400) response.set_content("ok", "text/plain");
  }

  static void set_up(HttpsFixture& fixture, const httplib::Request& request, httplib::Response& response) {
    const std::string what = request.matches[2];
    const std::string path = request.get_param_value("path");
    if (what == "file") {
      const std::string type =
          request.has_param("type") ? request.get_param_value("type") : "application/octet-stream";
      fixture.file(path, request.body, type);
    } else if (what == "status") {
      fixture.status(path, std::stoi(request.get_param_value("status")), request.body);
    } else if (what == "redirect") {
      const int status = request.has_param("status") ? std::stoi(request.get_param_value("status")) : 302;
      fixture.redirect(path, request.get_param_value("location"), status);
    } else if (what == "hops") {
      fixture.handle(path + R"(/(\d+))", [path](const httplib::Request& hop, httplib::Response& answer) {
        const int left = std::stoi(hop.matches[1]);
        const std::string origin = "https://" + hop.get_header_value("Host");
        answer.set_redirect(origin +
                            (left == 1 ? std::string("/target") : path + "/" + std::to_string(left - 1)));
      });
    } else if (what == "headers") {
      fixture.handle(path, [](const httplib::Request& asked, httplib::Response& answer) {
        std::string names;
        for (const auto& [name, value] : asked.headers) names += name + "\n";
        answer.set_content(names, "text/plain");
      });
    } else if (what == "stall") {
      fixture.stall(path, request.body);
    } else if (what == "stream_forever") {
      fixture.stream_forever(path, request.body);
    } else if (what == "release") {
      fixture.release();
    } else {
      response.status = 400;
      response.set_content("no such set-up: " + what, "text/plain");
    }
  }

  static void ask(HttpsFixture& fixture, const httplib::Request& request, httplib::Response& response) {
    const std::string what = request.matches[2];
    const std::string kind = request.get_param_value("what");
    std::size_t value = 0;
    if (what == "count") {
      if (kind == "requests")
        value = fixture.requests(request.get_param_value("path"));
      else if (kind == "handshakes")
        value = fixture.handshakes();
      else if (kind == "connections")
        value = fixture.connections();
      else if (kind == "answers_ended")
        value = fixture.answers_ended();
    } else if (what == "wait") {
      const std::size_t count = std::stoul(request.get_param_value("count"));
      if (kind == "requests")
        value = fixture.wait_requests(request.get_param_value("path"), count);
      else if (kind == "answers_ended")
        value = fixture.wait_answers_ended(count);
    } else {
      response.status = 400;
      response.set_content("no such question: " + what, "text/plain");
      return;
    }
    response.set_content(std::to_string(value), "text/plain");
  }

  TestPki pki_;
  httplib::Server control_;
  std::mutex mutex_;
  std::map<unsigned long, std::shared_ptr<HttpsFixture>> fixtures_;
  unsigned long last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: https_remote FOLDER\n");
    return 2;
  }
  // A server whose clean-up never came (a test run killed midway) ends on its own in the end.
  ::alarm(3 * 60 * 60);
  try {
    Remote(argv[1]).serve();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "https_remote: %s\n", error.what());
    return 1;
  }
  return 0;
}
