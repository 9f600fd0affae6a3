#include "platform/http_client.hpp"

#include <functional>
#include <utility>
#include "base/stop_callback.hpp"

namespace qen::platform {

namespace {

// Forwards to the session it wraps; the stop callback is registered after the session exists and
// unregistered before it goes, so it never cancels a session being destroyed.
class StoppableSession final : public HttpSession {
 public:
  StoppableSession(std::unique_ptr<HttpSession> inner, std::stop_token stop)
      : inner_(std::move(inner)),
        on_stop_(std::move(stop), [session = inner_.get()] { session->cancel(); }) {}

  Result<HttpResponse> get(const std::string& url, const HttpRequestOptions& options) override {
    return inner_->get(url, options);
  }
  Result<HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& path,
                                   const HttpRequestOptions& options) override {
    return inner_->get_to_file(url, path, options);
  }
  void cancel() override { inner_->cancel(); }

 private:
  std::unique_ptr<HttpSession> inner_;
  StopCallback<std::function<void()>> on_stop_;
};

}  // namespace

std::unique_ptr<HttpSession> HttpClient::open_session_for(std::stop_token stop) {
  return std::make_unique<StoppableSession>(open_session(), std::move(stop));
}

}  // namespace qen::platform
