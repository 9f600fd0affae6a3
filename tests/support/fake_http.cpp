/*
 * Answers HTTP requests from a table held by the client, while each session adds cancellation and
 * writing to a file. A request is recorded and looked up under the client's lock, then judged on a
 * copy of the answer. A stalled answer comes back to the session as a marked error, and the
 * session waits on its own condition variable until cancel() is called from another thread.
 */
#include "support/fake_http.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace qen::test {

// Cancelling is final: the flag is never cleared, so later requests on the session fail at once
// and are not recorded by the client. The session refers to its client, which must outlive it.
class FakeHttpSession : public platform::HttpSession {
 public:
  explicit FakeHttpSession(FakeHttpClient& client) : client_(client) {}

  Result<platform::HttpResponse> get(const std::string& url,
                                     const platform::HttpRequestOptions& options) override {
    if (cancelled()) return platform::http_cancelled();
    auto response = client_.respond(url, options);
    // The stall is recognised by its text, so k_stalled is reserved. The request is already in the
    // client's list by now, which lets a test see it before cancelling.
    if (response || response.error_text() != k_stalled) return response;
    std::unique_lock lock(mutex_);
    cancelled_changed_.wait(lock, [this] { return cancelled_; });
    return platform::http_cancelled();
  }

  Result<platform::HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& path,
                                             const platform::HttpRequestOptions& options) override {
    // An error returns here, before the file is opened, so an existing file stays as it was. A 404
    // is a response and its body is written.
    QEN_TRY_ASSIGN(platform::HttpResponse response, get(url, options));
    // Unbuffered, one write per piece of the body, as libcurl hands a body to the real client: a
    // kill can land between two pieces of one file.
#ifdef _WIN32
    std::FILE* out = _wfopen(path.c_str(), L"wb");
#else
    std::FILE* out = std::fopen(path.c_str(), "wb");
#endif
    if (out == nullptr) return fail("cannot write " + path.string());
    std::setvbuf(out, nullptr, _IONBF, 0);
    bool written = true;
    // A body of 40000 bytes goes out as 16384, 16384 and 7232.
    for (std::size_t at = 0; written && at < response.body.size(); at += k_piece) {
      const std::size_t n = std::min(k_piece, response.body.size() - at);
      written = std::fwrite(response.body.data() + at, 1, n, out) == n;
    }
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // before it is removed.
    written = std::fclose(out) == 0 && written;
    if (!written) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return fail("cannot write " + path.string());
    }
    response.body.clear();
    return response;
  }

  // Any thread, as the real one.
  void cancel() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cancelled_changed_.notify_all();
  }

  static constexpr std::string_view k_stalled = "stalled";
  // The most libcurl hands over in one call (CURL_MAX_WRITE_SIZE).
  static constexpr std::size_t k_piece = 16 * 1024;

 private:
  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  FakeHttpClient& client_;
  std::mutex mutex_;
  std::condition_variable cancelled_changed_;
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
  // A stall wins over an error, and an error over the size limit. A body exactly as long as the
  // limit still passes.
  if (answer.stall) return Error{std::string(FakeHttpSession::k_stalled)};
  if (answer.error) return Error{*answer.error, answer.error_kind};
  if (options.max_body && answer.body.size() > *options.max_body) {
    return platform::http_too_large();
  }
  return platform::HttpResponse{answer.status, std::move(answer.body), url};
}

}  // namespace qen::test
