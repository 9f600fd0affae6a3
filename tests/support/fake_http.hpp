#pragma once
// A fake HTTP client for unit tests: answers from a table of addresses, records every request in
// order, and counts the sessions opened. Real transfers are the integration tests' business.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace qen::test {

class FakeHttpClient : public platform::HttpClient {
 public:
  struct Answer {
    long status = 200;
    std::string body;
    std::optional<std::string> error;  // when set, the request fails with this text
    bool stall = false;                // when set, the request waits until its session is cancelled
    ErrorKind error_kind = ErrorKind::other;
  };

  // Unknown addresses answer 404 with an empty body.
  void answer(const std::string& url, Answer answer);
  void answer(const std::string& url, long status, std::string body) {
    answer(url, Answer{status, std::move(body), {}});
  }
  void fail(const std::string& url, std::string error, ErrorKind kind = ErrorKind::other) {
    answer(url, Answer{0, {}, std::move(error), false, kind});
  }
  void stall(const std::string& url) { answer(url, Answer{0, {}, {}, true}); }

  std::vector<std::string> requests() const;  // every requested address, in order
  int sessions() const;

  std::unique_ptr<platform::HttpSession> open_session() override;

 private:
  friend class FakeHttpSession;
  Result<platform::HttpResponse> respond(const std::string& url, const platform::HttpRequestOptions& options);

  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  int sessions_ = 0;
};

}  // namespace qen::test
