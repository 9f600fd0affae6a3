/*
 * Fetches https resources with synchronous WinHTTP calls, into memory or into a file. A client
 * owns the WinHTTP session handle and lends it to each session it opens, so it has to outlive
 * them. Both ways of fetching run the same transfer, which hands the body chunk by chunk to a
 * sink, under one deadline for the whole exchange. A session runs one transfer at a time, while
 * another thread may cancel it; the mutex guards just the request handle and the cancel flag those
 * two threads share.
 */
#include "platform_win32/winhttp_client.hpp"

#include "platform_win32/windows_api.hpp"
// After windows.h: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform_win32/text.hpp"

namespace qen::platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// Splits on the same range as winhttp_error_text: 12002 gets WinHTTP's own text, while 5 goes to
// the system's error path.
Error winhttp_error(DWORD code) {
  if (code < 12000 || code > 12999) return files::windows_error(code);
  return fail(winhttp_error_text(code));
}

class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  // Swapping leaves the old handle in the temporary on the right, whose destructor closes it.
  // Assigning a new connection to connection_ thus closes the previous one at the end of that
  // statement.
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
  }
  HINTERNET get() const { return handle_; }
  HINTERNET release() { return std::exchange(handle_, nullptr); }

 private:
  HINTERNET handle_;
};

class WinHttpSession final : public HttpSession {
 public:
  WinHttpSession(HINTERNET internet, std::string ca_file)
      : internet_(internet), ca_file_(std::move(ca_file)) {}
  // Runs before the members are destroyed, so the request handle is closed ahead of the connection
  // it was opened on.
  ~WinHttpSession() override { close_request(); }

  Result<HttpResponse> get(const std::string& url, const HttpRequestOptions& options) override {
    std::string body;
    QEN_TRY_ASSIGN(HttpResponse response, transfer(url, options, [&](const char* data, DWORD size) -> Status {
                     body.append(data, size);
                     return {};
                   }));
    response.body = std::move(body);
    return response;
  }

  Result<HttpResponse> get_to_file(const std::string& url, const std::filesystem::path& path,
                                   const HttpRequestOptions& options) override {
    FILE* file = ::_wfopen(path.c_str(), L"wb");
    if (file == nullptr) return files::os_error(errno);
    // The sink returns an error on a short write, which ends the transfer at that chunk.
    auto response = transfer(url, options, [&](const char* data, DWORD size) -> Status {
      if (std::fwrite(data, 1, size, file) != size) return files::os_error(errno);
      return {};
    });
    // fclose flushes what stdio still buffers, so a full disk may show up only here. Its error is
    // reported only when the transfer itself succeeded, so that the first cause is kept.
    const bool closed = std::fclose(file) == 0;
    if (response && !closed) response = files::os_error(errno);
    // Removal comes after the close because Windows refuses to delete a file that is still open
    // this way. Whatever stood at the path before is already gone, as "wb" truncated it.
    if (!response) ::_wremove(path.c_str());
    return response;
  }

  // The flag is never cleared: once cancelled, a session refuses every later transfer too. The
  // exchange leaves null behind, so close_request() does not close the same handle again.
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Closing the request handle ends a call that blocks on it with ERROR_WINHTTP_OPERATION_CANCELLED
    // on Windows; under Wine the call goes on until its time-out.
    if (request_ != nullptr) ::WinHttpCloseHandle(std::exchange(request_, nullptr));
  }

 private:
  using Sink = std::function<Status(const char*, DWORD)>;

  void close_request() {
    std::lock_guard lock(mutex_);
    if (request_ != nullptr) ::WinHttpCloseHandle(std::exchange(request_, nullptr));
  }

  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // A call on a request that cancel() has closed fails with some WinHTTP error; asking the flag
  // afterwards turns that into the cancelled result. A transfer that had already succeeded keeps
  // its response even if the cancel came late.
  Result<HttpResponse> transfer(const std::string& url, const HttpRequestOptions& options, const Sink& sink) {
    auto result = transfer_once(url, options, sink);
    close_request();
    if (!result && cancelled()) return http_cancelled();
    return result;
  }

  Result<HttpResponse> transfer_once(const std::string& url, const HttpRequestOptions& options,
                                     const Sink& sink) {
    if (cancelled()) return http_cancelled();
    if (!ca_file_.empty()) return fail("WinHTTP trusts the system's certificate store only");
    // Taken once, before connecting, so that connecting, redirects, headers and body all draw on
    // the same budget.
    const auto deadline = Clock::now() + options.total_timeout;
    const std::wstring address = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `address` instead of
    // copying. The parts are not null-terminated, so the strings below are built with their
    // lengths, and `address` has to live until then.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = parts.dwSchemeLength =
        static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return winhttp_error(::GetLastError());
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return fail("only https");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // A path "/a" with the extra part "?b=1" gives the target "/a?b=1".
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // One connection handle per server: WinHTTP keeps its connections and TLS sessions alive by it.
    if (!connection_.get() || host != host_ || parts.nPort != port_) {
      connection_ = Handle(::WinHttpConnect(internet_, host.c_str(), parts.nPort, 0));
      if (!connection_.get()) return winhttp_error(::GetLastError());
      host_ = host;
      port_ = parts.nPort;
    }
    HINTERNET request =
        ::WinHttpOpenRequest(connection_.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request == nullptr) return winhttp_error(::GetLastError());
    {
      // Checking the flag and publishing the handle happen under one lock. A cancel before it is
      // seen here, and one after it finds request_ to close; with two separate locks a cancel in
      // between would stop nothing.
      std::lock_guard lock(mutex_);
      if (cancelled_) {
        ::WinHttpCloseHandle(request);
        return http_cancelled();
      }
      request_ = request;
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = 10;
    ::WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    // Each phase may take what is left of the whole; the read loop checks the whole as well.
    const auto left = [&] {
      // Never 0, which WinHTTP takes as no time-out at all: a deadline passed 20 ms ago gives 1.
      // The upper bound keeps the value within an int.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      return static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
    };
    ::WinHttpSetTimeouts(request, left(), left(), left(), left());
    // The wait for the response's headers has a bound of its own (90 s by default), which the
    // receive time-out above does not shorten: a server that never answers would outlast the whole.
    DWORD headers_limit = static_cast<DWORD>(left());
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_limit,
                       sizeof headers_limit);

    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request, nullptr))
      return winhttp_error(::GetLastError());

    HttpResponse response;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return winhttp_error(::GetLastError());
    // An error status such as 404 is not a failure here: the caller gets it together with its
    // body.
    response.status = static_cast<long>(status);
    // WinHTTP hands back a redirect it would not follow (to http, past the limit, to another
    // scheme) as the answer itself; the caller asked for https only and at most 10 redirects.
    DWORD location_size = 0;
    // With no buffer given, a Location header that exists makes the query fail with
    // ERROR_INSUFFICIENT_BUFFER, so that error counts as found. A 3xx answer without the header
    // passes as an ordinary response, as does 304, which is no redirect.
    if (status >= 300 && status < 400 && status != 304 &&
        (::WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                               &location_size, WINHTTP_NO_HEADER_INDEX) ||
         ::GetLastError() == ERROR_INSUFFICIENT_BUFFER))
      return winhttp_error(ERROR_WINHTTP_REDIRECT_FAILED);
    response.final_url = url;
    // The first query only fetches the size, in bytes: 40 bytes make 20 wide characters. If either
    // query yields nothing, final_url stays the requested address.
    DWORD url_size = 0;
    ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &url_size);
    if (url_size > 0) {
      std::wstring final_url(url_size / sizeof(wchar_t), L'\0');
      if (::WinHttpQueryOption(request, WINHTTP_OPTION_URL, final_url.data(), &url_size)) {
        final_url.resize(url_size / sizeof(wchar_t));
        while (!final_url.empty() && final_url.back() == L'\0') final_url.pop_back();
        response.final_url = narrow(final_url);
      }
    }
    // Stays empty when the server sends no Content-Length. The buffer has room for the 20 digits
    // of the largest 64-bit number.
    std::optional<std::uint64_t> announced;
    wchar_t length_text[32]{};
    DWORD length_size = sizeof length_text;
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                              length_text, &length_size, WINHTTP_NO_HEADER_INDEX))
      announced = std::wcstoull(length_text, nullptr, 10);
    // Refuses an oversized body before reading any of it; a body of exactly max_body bytes is
    // accepted.
    if (announced && options.max_body && *announced > *options.max_body) return http_too_large();

    std::vector<char> buffer(64 * 1024);
    std::uint64_t received = 0;
    for (;;) {
      // A server that trickles bytes could keep every single read within its time-out, so the
      // deadline is also checked between reads.
      if (Clock::now() >= deadline) return winhttp_error(ERROR_WINHTTP_TIMEOUT);
      ::WinHttpSetTimeouts(request, left(), left(), left(), left());
      DWORD read = 0;
      if (!::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
        return winhttp_error(::GetLastError());
      // A successful read of 0 bytes marks the end of the body.
      if (read == 0) break;
      received += read;
      // Catches bodies with no announced length. With a limit of 100000, a chunk of 65536 passes
      // and a next one of 40000 makes 105536, which fails before the sink sees that second chunk.
      if (options.max_body && received > *options.max_body) return http_too_large();
      QEN_TRY(sink(buffer.data(), read));
      // Called after the sink has taken the chunk, and not at all for an empty body.
      if (options.progress && !options.progress(received, announced)) return http_cancelled();
    }
    return response;
  }

  // Borrowed from the client and not closed here.
  HINTERNET internet_;
  std::string ca_file_;
  Handle connection_;
  // With port_, names the server connection_ belongs to; both are set only after connecting
  // succeeded.
  std::wstring host_;
  INTERNET_PORT port_ = 0;
  std::mutex mutex_;
  HINTERNET request_ = nullptr;
  bool cancelled_ = false;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::string ca_file) : ca_file_(std::move(ca_file)) {
    // The system's proxy settings where the system has them (Windows 8.1 and later), the
    // registry's otherwise.
    // No agent name: the requests carry no User-Agent, no header of the program's own.
    internet_ = Handle(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
    if (!internet_.get())
      internet_ = Handle(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    // If both attempts to open failed, the constructor reports nothing; the error surfaces when a
    // session tries to connect.
    if (internet_.get()) {
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
      // A Windows without TLS 1.3 rejects the whole combination, so TLS 1.2 is then set alone.
      if (!::WinHttpSetOption(internet_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(internet_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
      }
    }
  }

  std::unique_ptr<HttpSession> open_session() override {
    return std::make_unique<WinHttpSession>(internet_.get(), ca_file_);
  }

 private:
  std::string ca_file_;
  Handle internet_;
};

}  // namespace

// WinHTTP's own errors (12001 to 12192) have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error_text(unsigned long code) {
  if (code < 12000 || code > 12999) return files::windows_error_text(code);
  wchar_t* text = nullptr;
  // FormatMessageW allocates the buffer and stores its address in `text`, which is why LocalFree
  // follows. On failure `text` stays null, which LocalFree accepts.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
  ::LocalFree(text);
  // System messages usually end in a line break, which would spoil the text inside a longer
  // message.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "WinHTTP error " + std::to_string(code);
  return narrow(message);
}

std::unique_ptr<HttpClient> create_winhttp_client(const std::string& ca_file) {
  return std::make_unique<WinHttpClient>(ca_file);
}

}  // namespace qen::platform::win32
