#include "support/fake_http.hpp"

#include <fstream>

namespace qen::test {

class FakeHttpSession : public platform::HttpSession {
 public:
  explicit FakeHttpSession(FakeHttpClient& client) : client_(client) {}

  Result<platform::HttpResponse> get(const std::string& url,
                                     const platform::HttpRequestOptions& options) override {
    if (cancelled_) return Error{std::string(platform::k_http_cancelled)};
    return client_.respond(url, options);
  }

  Result<platform::HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& path,
                                             const platform::HttpRequestOptions& options) override {
    QEN_TRY_ASSIGN(platform::HttpResponse response, get(url, options));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << response.body;
    if (!out) return fail("cannot write " + path.string());
    response.body.clear();
    return response;
  }

  void cancel() override { cancelled_ = true; }

 private:
  FakeHttpClient& client_;
  bool cancelled_ = false;
};

void FakeHttpClient::answer(const std::string& url, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[url] = std::move(answer);
}

std::vector<std::string> FakeHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeHttpClient::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::unique_ptr<platform::HttpSession> FakeHttpClient::open_session() {
  std::lock_guard lock(mutex_);
  ++sessions_;
  return std::make_unique<FakeHttpSession>(*this);
}

Result<platform::HttpResponse> FakeHttpClient::respond(const std::string& url,
                                                       const platform::HttpRequestOptions& options) {
  Answer answer{404, {}, {}};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(url);
    if (auto it = answers_.find(url); it != answers_.end()) answer = it->second;
  }
  if (answer.error) return Error{*answer.error};
  if (options.max_body && answer.body.size() > *options.max_body) {
    return Error{std::string(platform::k_http_too_large)};
  }
  return platform::HttpResponse{answer.status, std::move(answer.body), url};
}

}  // namespace qen::test
