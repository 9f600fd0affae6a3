#pragma once
// The HTTP client as the areas see it: HTTPS GET only, TLS verified.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qen::platform {

struct HttpRequestOptions {
  std::chrono::milliseconds total_timeout{60000};
  std::optional<std::uint64_t> max_body;  // abort as soon as the running total passes it
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;  // false cancels
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string final_url;
};

inline constexpr std::string_view k_http_too_large = "too large";

// One per job, used by one thread at a time.
class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // A status outside 200-299 is a response, not an error.
  virtual Result<HttpResponse> get(const std::string& url, const HttpRequestOptions& options) = 0;
  virtual Result<HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& file,
                                           const HttpRequestOptions& options) = 0;
  virtual void cancel() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual std::unique_ptr<HttpSession> open_session() = 0;  // any thread
};

}  // namespace qen::platform
