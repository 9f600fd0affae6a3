#include "platform_gtk/curl_http_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/files.hpp"

namespace qen::platform::gtk {
namespace {

namespace fs = std::filesystem;

// libcurl, with the libraries it brings (OpenSSL, Kerberos, LDAP, SSH, RTMP, ...), cost some 14 ms
// of every start to map and set up while the program linked it (measured: an empty program linked
// with GTK and WebKitGTK, with and without libcurl, 25 runs each in turn), and nothing needs it
// before the first request (the update check ten seconds after the start, or an installation).
// So it is loaded then, once, and stays.
struct CurlApi {
  std::optional<Error> error;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
};

const CurlApi& curl_api() {
  static const CurlApi api = [] {
    CurlApi curl;
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      curl.error = fail(why ? why : "cannot load libcurl.so.4");
      return curl;
    }
    auto load = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      if (function == nullptr && !curl.error) curl.error = fail(std::string("libcurl.so.4 has no ") + name);
    };
    load(curl.easy_cleanup, "curl_easy_cleanup");
    load(curl.easy_getinfo, "curl_easy_getinfo");
    load(curl.easy_init, "curl_easy_init");
    load(curl.easy_setopt, "curl_easy_setopt");
    load(curl.easy_strerror, "curl_easy_strerror");
    load(curl.global_init, "curl_global_init");
    load(curl.multi_add_handle, "curl_multi_add_handle");
    load(curl.multi_cleanup, "curl_multi_cleanup");
    load(curl.multi_info_read, "curl_multi_info_read");
    load(curl.multi_init, "curl_multi_init");
    load(curl.multi_perform, "curl_multi_perform");
    load(curl.multi_poll, "curl_multi_poll");
    load(curl.multi_remove_handle, "curl_multi_remove_handle");
    load(curl.multi_strerror, "curl_multi_strerror");
    load(curl.multi_wakeup, "curl_multi_wakeup");
    return curl;
  }();
  return api;
}

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_api().easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const { curl_api().multi_cleanup(handle); }
};
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;

// The system's error about the file `subject`, named first.
Error file_error(const std::string& subject, int error) {
  return fail(subject + ": " + files::os_error_text(error), ErrorKind::system);
}

Result<std::string> read_file_named(const std::string& path) {
  auto bytes = files::read_whole_file(path);
  if (!bytes) return fail(path + ": " + bytes.error_text());
  return bytes;
}

// libcurl's global state must exist before the first handle and must not be torn down while any
// thread may still hold one, so it is set up once and lives as long as the process.
CURLcode global_init_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_api().global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// What every session of one client trusts, decided once.
struct Trust {
  std::optional<Error> error;
  // Empty: libcurl's default store alone. Otherwise the system bundle followed by the extra CA
  // file, because a CA blob replaces the default bundle instead of adding to it.
  std::string ca_pem;
};

std::shared_ptr<const Trust> make_trust(const std::string& extra_ca_file) {
  auto trust = std::make_shared<Trust>();
  if (curl_api().error) {
    trust->error = curl_api().error;
    return trust;
  }
  if (CURLcode init = global_init_once(); init != CURLE_OK) {
    trust->error = fail(curl_api().easy_strerror(init));
    return trust;
  }
  if (extra_ca_file.empty()) return trust;
  auto extra = read_file_named(extra_ca_file);
  if (!extra) {
    trust->error = extra.error();
    return trust;
  }
  EasyPtr probe(curl_api().easy_init());
  char* system_bundle = nullptr;
  if (probe && curl_api().easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
      system_bundle != nullptr) {
    // A machine without the bundle file still has the default CA directory, which stays in use.
    if (auto system = files::read_whole_file(system_bundle)) trust->ca_pem = std::move(*system) + "\n";
  }
  trust->ca_pem += *extra;
  return trust;
}

// One request's state, shared with libcurl's write callback.
struct Transfer {
  enum class Stop { none, too_large, cancelled, failed };

  CURL* easy = nullptr;
  const HttpRequestOptions* options = nullptr;
  const std::atomic<bool>* session_cancelled = nullptr;
  std::string* body = nullptr;  // either the body or the file receives the bytes
  int fd = -1;
  fs::path file_name;
  std::uint64_t received = 0;
  Stop stop = Stop::none;
  Error failure;
};

// Returning anything but `size` makes libcurl end the transfer with CURLE_WRITE_ERROR; the reason
// is kept in the transfer. No exception may cross back into libcurl's C frames.
std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    if (transfer.session_cancelled->load()) {
      transfer.stop = Transfer::Stop::cancelled;
      return 0;
    }
    const auto& options = *transfer.options;
    curl_off_t length = -1;
    curl_api().easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    if (options.max_body) {
      const std::uint64_t cap = *options.max_body;
      // An announced length past the cap ends the transfer before its first byte is kept.
      if ((total && *total > cap) || size > cap - std::min(transfer.received, cap)) {
        transfer.stop = Transfer::Stop::too_large;
        return 0;
      }
    }
    if (transfer.body) {
      // Growing by doubling could hold nearly twice the cap; an announced length within it is
      // reserved once (an uncapped one is not trusted with an allocation of its size).
      if (transfer.received == 0 && total && options.max_body)
        transfer.body->reserve(static_cast<std::size_t>(*total));
      transfer.body->append(data, size);
    } else if (auto written = files::write_fd(transfer.fd, transfer.file_name, std::string_view(data, size));
               !written) {
      transfer.stop = Transfer::Stop::failed;
      transfer.failure =
          Error{transfer.file_name.string() + ": " + written.error_text(), written.error_kind()};
      return 0;
    }
    transfer.received += size;
    if (options.progress && !options.progress(transfer.received, total)) {
      transfer.stop = Transfer::Stop::cancelled;
      return 0;
    }
    return size;
  } catch (const std::exception& e) {
    transfer.stop = Transfer::Stop::failed;
    transfer.failure = fail(e.what());
    return 0;
  }
}

class CurlSession final : public HttpSession {
 public:
  explicit CurlSession(std::shared_ptr<const Trust> trust) : trust_(std::move(trust)) {
    if (trust_->error) {
      setup_error_ = trust_->error;
      return;
    }
    easy_.reset(curl_api().easy_init());
    multi_.reset(curl_api().multi_init());
    if (!easy_ || !multi_) {
      setup_error_ = fail(curl_api().easy_strerror(CURLE_OUT_OF_MEMORY));
    } else {
      configure();
    }
  }
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;
  // The easy handle goes before the multi handle that holds its connections.
  ~CurlSession() override { easy_.reset(); }

  Result<HttpResponse> get(const std::string& url, const HttpRequestOptions& options) override {
    std::string body;
    Transfer transfer;
    transfer.body = &body;
    auto response = perform(url, options, transfer);
    if (response) response->body = std::move(body);
    return response;
  }

  Result<HttpResponse> get_to_file(const std::string& url, const fs::path& path,
                                   const HttpRequestOptions& options) override {
    // A refused request leaves an existing file alone.
    if (auto refused = refusal()) return *refused;
    files::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) return file_error(path.string(), errno);
    Transfer transfer;
    transfer.fd = file.get();
    transfer.file_name = path;
    auto response = perform(url, options, transfer);
    const int close_error = file.close() != 0 ? errno : 0;
    if (response && close_error != 0) response = file_error(path.string(), close_error);
    if (!response) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
    return response;
  }

  void cancel() override {
    cancelled_.store(true);
    // Interrupts a curl_multi_poll of the requesting thread at once, or makes its next one return.
    if (multi_) curl_api().multi_wakeup(multi_.get());
  }

 private:
  template <typename T>
  void set(CURLoption option, T value) {
    CURLcode code = curl_api().easy_setopt(easy_.get(), option, value);
    if (code != CURLE_OK && !setup_error_) setup_error_ = fail(curl_api().easy_strerror(code));
  }

  void configure() {
    // Worker threads must not get libcurl's signals (SIGALRM for resolver time-outs).
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust_->ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(trust_->ca_pem.data()), trust_->ca_pem.size(), CURL_BLOB_NOCOPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    }
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_WRITEFUNCTION, &on_body);
  }

  std::optional<Error> refusal() const {
    if (setup_error_) return setup_error_;
    if (cancelled_.load()) return http_cancelled();
    return std::nullopt;
  }

  Result<HttpResponse> perform(const std::string& url, const HttpRequestOptions& options,
                               Transfer& transfer) {
    if (auto refused = refusal()) return *refused;
    CURL* easy = easy_.get();
    transfer.easy = easy;
    transfer.options = &options;
    transfer.session_cancelled = &cancelled_;
    error_buffer_[0] = '\0';
    // A time-out of 0 would mean none at all.
    long timeout_ms =
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(options.total_timeout.count(), 1));
    if (CURLcode code = curl_api().easy_setopt(easy, CURLOPT_URL, url.c_str()); code != CURLE_OK)
      return fail(curl_api().easy_strerror(code));
    curl_api().easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_api().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    if (CURLMcode code = curl_api().multi_add_handle(multi_.get(), easy); code != CURLM_OK)
      return fail(curl_api().multi_strerror(code));
    auto outcome = run();
    // Removing an unfinished transfer closes its connection; a finished one stays for reuse.
    curl_api().multi_remove_handle(multi_.get(), easy);
    curl_api().easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);

    if (transfer.stop == Transfer::Stop::too_large) return http_too_large();
    if (transfer.stop == Transfer::Stop::cancelled) return http_cancelled();
    if (transfer.stop == Transfer::Stop::failed) return transfer.failure;
    if (!outcome) return outcome.error();
    if (*outcome == CURLE_ABORTED_BY_CALLBACK) return http_cancelled();
    if (*outcome != CURLE_OK)
      return fail(error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_api().easy_strerror(*outcome));

    HttpResponse response;
    curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    char* final_url = nullptr;
    if (curl_api().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
      response.final_url = final_url;
    return response;
  }

  // Drives the one transfer until it ends; a cancel() ends it as CURLE_ABORTED_BY_CALLBACK.
  Result<CURLcode> run() {
    CURLM* multi = multi_.get();
    while (true) {
      int running = 0;
      if (CURLMcode code = curl_api().multi_perform(multi, &running); code != CURLM_OK)
        return fail(curl_api().multi_strerror(code));
      int queued = 0;
      while (CURLMsg* message = curl_api().multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
      }
      if (cancelled_.load()) return CURLE_ABORTED_BY_CALLBACK;
      // libcurl shortens the wait to its own next deadline (the request's time-out among them).
      if (CURLMcode code = curl_api().multi_poll(multi, nullptr, 0, 1000, nullptr); code != CURLM_OK)
        return fail(curl_api().multi_strerror(code));
    }
  }

  std::shared_ptr<const Trust> trust_;  // holds the CA blob that the easy handle points into
  EasyPtr easy_;
  MultiPtr multi_;
  std::optional<Error> setup_error_;
  std::atomic<bool> cancelled_{false};
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(std::string extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

  // The trust, and with it libcurl, is made for the first session, not with the client: the
  // client exists from the start on, its first session comes seconds later.
  std::unique_ptr<HttpSession> open_session() override {
    std::call_once(trust_made_, [this] { trust_ = make_trust(extra_ca_file_); });
    return std::make_unique<CurlSession>(trust_);
  }

 private:
  std::string extra_ca_file_;
  std::once_flag trust_made_;
  std::shared_ptr<const Trust> trust_;
};

}  // namespace

std::unique_ptr<platform::HttpClient> create_http_client(std::string extra_ca_file) {
  return std::make_unique<CurlClient>(extra_ca_file);
}

}  // namespace qen::platform::gtk
