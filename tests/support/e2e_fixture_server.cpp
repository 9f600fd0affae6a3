/*
 * Plays a web server for tests from a handful of maps: the test thread fills them with pages,
 * attachments and redirects, and the server's own threads look requests up in them and append page
 * reports to a list. One mutex guards all that shared state, and one condition variable wakes both
 * sides: tests waiting for loads or reports, and answers waiting for a path to leave `held_`. The
 * constructor registers the handlers and binds the port before it starts the listening thread. The
 * destructor empties `held_` first, so that no answer is still waiting when the thread is joined.
 */
#include "e2e_fixture_server.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <stdexcept>

namespace qen::e2e {

FixtureServer::FixtureServer(std::uint16_t port) : server_(std::make_unique<httplib::Server>()) {
  // Nagle's algorithm on a loopback test server delays every small answer by tens of milliseconds;
  // accepted connections inherit the listening socket's setting.
  server_->set_socket_options([](socket_t sock) {
    // This callback takes the place of httplib's default socket options, so address reuse has to
    // be asked for here as well. It also lets the fixture bind a port that a ClosedPort made with
    // `takeover` still holds.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // The lock covers the lookup and the building of the answer, but the wait below gives it up,
    // so other requests and the test can go on. The maps are read after the wait: a page
    // registered while its path is held is the one served on release.
    std::unique_lock lock(mutex_);
    ++loads_[req.path];
    changed_.notify_all();
    changed_.wait_for(lock, k_deadline, [&] { return held_.count(req.path) == 0; });
    if (auto file = attachments_.find(req.path); file != attachments_.end()) {
      // Without this a repeated load could come from the browser's cache and never reach `loads_`.
      res.set_header("Cache-Control", "no-store");
      res.set_header("Content-Disposition", "attachment; filename=\"" + file->second.first + "\"");
      if (auto cut = cut_short_.find(req.path); cut != cut_short_.end()) {
        // The provider runs after this handler has returned and dropped its lock, so it gets
        // copies of what it needs and locks the mutex itself. The "stall " prefix keeps the key
        // apart from request paths, which start with a slash.
        const std::string sent = file->second.second.substr(0, cut->second);
        const std::string stall = "stall " + req.path;
        // With a body of 10 bytes and a cut at 4, a length of 10 is announced, the call at offset
        // 0 writes 4 bytes, and the call at offset 4 waits out the stall and returns false. A cut
        // beyond the body's end sends the body whole, since substr stops there.
        res.set_content_provider(
            file->second.second.size(), "application/octet-stream",
            [this, sent, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // What is left of the part that is sent, then (after the stall,
              // if any) the cut: a provider that fails ends the connection.
              if (offset < sent.size()) return sink.write(sent.data() + offset, sent.size() - offset);
              std::unique_lock stalled(mutex_);
              changed_.wait_for(stalled, k_deadline, [&] { return held_.count(stall) == 0; });
              return false;
            });
        return;
      }
      res.set_content(file->second.second, "application/octet-stream");
      return;
    }
    // Attachments are looked up before redirects and redirects before pages, so a path registered
    // as several kinds answers as the first of these.
    if (auto to = redirects_.find(req.path); to != redirects_.end()) {
      res.set_redirect(to->second, 302);
      return;
    }
    auto it = pages_.find(req.path);
    if (it == pages_.end()) {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(it->second, "text/html; charset=utf-8");
  });
  server_->Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions turns a malformed body into a report labelled "unparsable", which
    // a test can wait for and read like any other.
    Json report = Json::parse(req.body, nullptr, false);
    if (report.is_discarded()) report = Json{{"label", "unparsable"}, {"body", req.body}};
    report["origin_header"] = req.get_header_value("Origin");
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    changed_.notify_all();
    // Lets a script from another origin read the answer too, so its fetch does not reject.
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("ok", "text/plain");
  });
  // Binding happens here and not in the thread, so that port() and origin() hold as soon as the
  // constructor returns and a failure to bind is thrown to the test.
  if (port == 0) {
    int p = server_->bind_to_any_port("127.0.0.1");
    if (p <= 0) throw std::runtime_error("fixture server: cannot bind");
    port_ = static_cast<std::uint16_t>(p);
  } else {
    // A fixed port may still be held by a test of another run on this machine (CTest's lock only
    // orders the tests of one run), so the fixture waits for it to come free.
    auto end = Clock::now() + k_deadline;
    while (!server_->bind_to_port("127.0.0.1", port)) {
      if (Clock::now() >= end)
        throw std::runtime_error("fixture server: port " + std::to_string(port) + " is taken");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    port_ = port;
  }
  // Started last: a throw above would otherwise destroy a joinable std::thread, which terminates
  // the process.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

FixtureServer::~FixtureServer() {
  // A held answer would keep its worker, and so the stop below, waiting until its deadline.
  {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FixtureServer::page(const std::string& path, const std::string& html) {
  std::lock_guard lock(mutex_);
  pages_[path] = html;
}

// Undoes an earlier cut or stall of the same path, so a test can let a first download fail and a
// second one succeed. An answer already under way keeps the copies it began with.
void FixtureServer::attachment(const std::string& path, const std::string& file_name,
                               const std::string& body) {
  std::lock_guard lock(mutex_);
  attachments_[path] = {file_name, body};
  cut_short_.erase(path);
  held_.erase("stall " + path);
}

void FixtureServer::attachment_cut_short(const std::string& path, const std::string& file_name,
                                         const std::string& body, std::size_t sent) {
  std::lock_guard lock(mutex_);
  attachments_[path] = {file_name, body};
  cut_short_[path] = sent;
}

void FixtureServer::attachment_stalled(const std::string& path, const std::string& file_name,
                                       const std::string& body, std::size_t sent) {
  attachment_cut_short(path, file_name, body, sent);
  // Locked only after the call above, which takes the same non-recursive mutex itself.
  std::lock_guard lock(mutex_);
  held_.insert("stall " + path);
}

void FixtureServer::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = location;
}

// Has to come before the load it is meant to catch; a GET already answered is not affected. Holds
// do not add up: one release() undoes any number of them.
void FixtureServer::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

void FixtureServer::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }
  changed_.notify_all();
}

std::size_t FixtureServer::loads(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = loads_.find(path);
  return it == loads_.end() ? 0 : it->second;
}

// Counts from the server's start, not from this call: after two loads, waiting for 2 returns at
// once, so to wait for one more load pass loads(path) + 1. Held requests and those answered with
// 404 count too.
bool FixtureServer::wait_loads(const std::string& path, std::size_t count,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    auto it = loads_.find(path);
    return it != loads_.end() && it->second >= count;
  });
}

// Gives the earliest report with the label and leaves it in the list, so asking again for a reused
// label returns the same one; wait_report_count() is the way to see a repeat. Empty when the limit
// passes first.
std::optional<Json> FixtureServer::wait_report(const std::string& label,
                                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  changed_.wait_for(lock, limit, [&] {
    for (const auto& r : reports_) {
      if (r.value("label", "") == label) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FixtureServer::wait_report_count(const std::string& label, std::size_t count,
                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& r : reports_) {
      if (r.value("label", "") == label) ++seen;
    }
    return seen >= count;
  });
}

std::vector<Json> FixtureServer::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

// In the prelude, a page without the bridge reports {absent: true}, so the test gets an answer
// instead of running into its limit. `errorType` tells a rejection with a plain string from one
// with an Error object. The fields of `data` are laid over the label, so a "label" among them
// would replace it.
std::string page_with_script(const std::string& script, const std::string& body) {
  static const char* prelude = R"JS(
const report = (label, data) => fetch('/report', {method: 'POST', headers: {'content-type': 'text/plain'},
    body: JSON.stringify(Object.assign({label: label}, data))});
const describe = (e) => ({ok: false, errorType: typeof e, error: typeof e === 'string' ? e : String(e)});
async function call(label, command, args, options) {
  if (!window.qen || typeof window.qen.invoke !== 'function') return report(label, {absent: true});
  let outcome;
  try {
    outcome = {ok: true, value: await window.qen.invoke(command, args, options)};
  } catch (e) {
    outcome = describe(e);
  }
  return report(label, outcome);
}
async function listen(label, event) {
  if (!window.qen || typeof window.qen.listen !== 'function') return report(label, {absent: true});
  let outcome;
  try {
    const unlisten = await window.qen.listen(event, () => {});
    outcome = {ok: true, value: typeof unlisten};
  } catch (e) {
    outcome = describe(e);
  }
  return report(label, outcome);
}
)JS";
  // The body comes before the script, so its elements exist when the script runs, and the async
  // wrapper lets the script use await directly. Both go in unescaped: a closing script tag inside
  // `script` would end it early.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>fixture</title></head><body>" + body +
         "<script>" + prelude + "(async () => {\n" + script + "\n})();</script></body></html>";
}

}  // namespace qen::e2e
