#pragma once
// HTTPS requests to the document service and to download hosts, from worker threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qen::platform {

struct HttpRequestOptions {
  // The whole request, redirects included, from the first connection attempt to the last byte.
  std::chrono::milliseconds total_timeout{60000};
  // Bytes of the final response's body; the transfer ends as soon as the running total passes it,
  // or at once when the announced length does.
  std::optional<std::uint64_t> max_body;
  // Called as body bytes arrive, with the running total and the announced length if there is one.
  // Returning false ends the transfer with http_cancelled(). Runs on the requesting thread.
  std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
};

// A status that is not 2xx is a response like any other: what it means is the caller's decision.
struct HttpResponse {
  long status = 0;
  std::string body;       // empty for get_to_file
  std::string final_url;  // after redirects
};

// The two failures a caller can tell apart, by their kinds (too_large, cancelled); every other error
// is libcurl's or the system's text.
inline constexpr std::string_view k_http_too_large = "The response is larger than allowed";
inline constexpr std::string_view k_http_cancelled = "The request was cancelled";
inline Error http_too_large() { return fail(std::string(k_http_too_large), ErrorKind::too_large); }
inline Error http_cancelled() { return fail(std::string(k_http_cancelled), ErrorKind::cancelled); }

// The requests of one job, in sequence: they share one connection and TLS session per server.
// Used by one thread at a time, except cancel().
class HttpSession {
 public:
  virtual ~HttpSession() = default;

  // Only https, redirects too (at most 10), with the peer's certificate verified.
  virtual Result<HttpResponse> get(const std::string& url, const HttpRequestOptions& options) = 0;

  // Streams the body into `path` (created or truncated) without holding it in memory. On an error
  // `path` is removed; on a response of any status it holds that response's body.
  virtual Result<HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& path,
                                           const HttpRequestOptions& options) = 0;

  // Any thread, while the session exists: ends the running request with http_cancelled() and
  // refuses every later one.
  virtual void cancel() = 0;
};

// Any thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual std::unique_ptr<HttpSession> open_session() = 0;
  // A session that a stop request on `stop` cancels, whatever it is doing, as cancel() does.
  std::unique_ptr<HttpSession> open_session_for(std::stop_token stop);
};

}  // namespace qen::platform
