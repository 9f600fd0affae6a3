#include "web_apps/app_scheme.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/content_type.hpp"
#include "url/url.hpp"
#include "web_apps/app_store.hpp"

namespace qen::web_apps {

namespace {

constexpr std::string_view k_not_found_body = "not found";

AppFileResponse not_found() { return {"text/plain", 404, std::string(k_not_found_body)}; }

platform::SchemeResponse scheme_response(AppFileResponse answer) {
  platform::SchemeResponse response;
  response.status = answer.status;
  response.content_type = std::move(answer.content_type);
  response.body = std::move(answer.body);
  // Files change under the same address with every installation, and nothing may hold an old one.
  response.headers.emplace_back("cache-control", "no-cache");
  return response;
}

// A few threads that read the files of the scheme's requests, in the order they came. Started as
// requests arrive and kept: a page asks for its files in bursts (a thousand at once is common),
// and starting a thread for each costs more than reading a small file. The pool owns them: its
// end lets them finish the reads queued (each a local file) and waits for them.
class FileReaders {
 public:
  explicit FileReaders(unsigned threads) : wanted_(threads) {}
  FileReaders(const FileReaders&) = delete;
  FileReaders& operator=(const FileReaders&) = delete;
  ~FileReaders() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // False when no thread could be started to run it.
  bool post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (threads_.size() < wanted_ && threads_.size() <= jobs_.size() + busy_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) return false;
      }
    }
    jobs_.push_back(std::move(job));
    changed_.notify_one();
    return true;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      lock.unlock();
      job();
      job = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      --busy_;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  std::size_t busy_ = 0;
  bool ending_ = false;
  const unsigned wanted_;
  std::vector<std::thread> threads_;  // under mutex_
};

constexpr unsigned k_file_readers = 4;

}  // namespace

std::optional<std::string> app_request_name(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return std::string("index.html");
  std::string name = url::percent_decode(path);
  // Separators and dot segments that arrive encoded are judged here, on the decoded name.
  if (!text::is_valid_utf8(name) || !is_app_file_name(name)) return std::nullopt;
  return name;
}

AppFileResponse app_file_response(const std::filesystem::path& store_root, std::string_view id,
                                  std::string_view path) {
  if (!is_app_id(id)) return not_found();
  auto name = app_request_name(path);
  if (!name) return not_found();
  auto content = read_store_file(store_root / std::string(id) / k_current_dir / files::path_from_utf8(*name));
  if (!content) return not_found();
  return {std::string(platform::content_type_for(*name)), 200, std::move(*content)};
}

namespace {

// Both routes' answer: the file, or 500 when the user's data folder is unknown.
AppFileResponse app_answer(const platform::UserPlaces& places, std::string_view id, std::string_view path) {
  auto root = web_apps_dir(places);
  if (!root) return {"text/plain", 500, ""};
  return app_file_response(*root, id, path);
}

}  // namespace

platform::SchemeResponse app_scheme_answer(const platform::UserPlaces& places, std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  std::string id = parsed ? std::string(parsed->hostname()) : std::string();
  const std::string_view path = parsed && !parsed->pathname().empty() ? parsed->pathname() : "/";
  return scheme_response(app_answer(places, id, path));
}

platform::SchemeHandler app_scheme_handler(const platform::UserPlaces& places) {
  auto readers = std::make_shared<FileReaders>(k_file_readers);
  return [&places, readers](platform::SchemeRequest request, platform::SchemeResponder respond) {
    // Reading a file may block; the engine's requests arrive on the event-loop thread, which must
    // not wait for the disk. The responder finishes the request on that thread again.
    const bool posted = readers->post(
        [&places, uri = std::move(request.url), respond] { respond(app_scheme_answer(places, uri)); });
    if (!posted) respond(scheme_response({"text/plain", 500, ""}));
  };
}

std::optional<InterceptedAppRequest> intercepted_app_request(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed || parsed->scheme() != "https") return std::nullopt;
  const std::string_view host = parsed->hostname();
  if (host.size() < k_app_host_suffix.size() || !host.ends_with(k_app_host_suffix)) return std::nullopt;
  return InterceptedAppRequest{std::string(host.substr(0, host.size() - k_app_host_suffix.size())),
                               std::string(parsed->pathname())};
}

std::string_view app_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

std::string intercepted_header_block(std::string_view content_type) {
  std::string block = "Content-Type: ";
  block += content_type;
  block += "\r\nCache-Control: no-cache";
  return block;
}

std::optional<InterceptedAppAnswer> intercepted_app_answer(const platform::UserPlaces& places,
                                                           std::string_view method, std::string_view uri) {
  auto request = intercepted_app_request(uri);
  if (!request) return std::nullopt;
  AppFileResponse file = app_answer(places, request->id, request->path);
  InterceptedAppAnswer answer{file.status, std::string(app_reason_phrase(file.status)),
                              intercepted_header_block(file.content_type), std::move(file.body)};
  // A HEAD answer carries the headers a GET would get and no body.
  if (method == "HEAD") answer.body.clear();
  return answer;
}

}  // namespace qen::web_apps
