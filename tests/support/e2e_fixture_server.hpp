#pragma once
// A web server on 127.0.0.1 that plays a QEN server: it serves the pages a test gives it and
// collects what those pages report back (POST /report), so a test can wait for a page's view of
// the bridge, and for page loads, without looking into the program.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_process.hpp"

namespace httplib {
class Server;
}

namespace qen::e2e {

using Json = nlohmann::json;

class FixtureServer {
 public:
  // Port 0 takes any free port.
  explicit FixtureServer(std::uint16_t port = 0);
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;
  ~FixtureServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Serves `html` at `path` (the query is ignored when matching).
  void page(const std::string& path, const std::string& html);

  // Serves `body` at `path` as an attachment named `file_name` (Content-Disposition), which the
  // browser downloads instead of showing.
  void attachment(const std::string& path, const std::string& file_name, const std::string& body);
  // The same, but the connection is cut after the first `sent` bytes of the body, its full length
  // announced: a download that fails half-way.
  void attachment_cut_short(const std::string& path, const std::string& file_name, const std::string& body,
                            std::size_t sent);
  // The same, but after the first `sent` bytes the answer stalls until the server goes: a
  // download that is still running when the test acts.
  void attachment_stalled(const std::string& path, const std::string& file_name, const std::string& body,
                          std::size_t sent);
  // Answers GETs of `path` with a 302 to `location`.
  void redirect(const std::string& path, const std::string& location);

  // GETs of `path` are counted at once but answered only after release(path) (or after the
  // deadline), so a load of it stays in flight for as long as a test needs it to.
  void hold(const std::string& path);
  void release(const std::string& path);

  // Number of GET requests for `path` seen so far.
  std::size_t loads(const std::string& path) const;
  // Waits until at least `count` GETs of `path` have arrived.
  bool wait_loads(const std::string& path, std::size_t count,
                  std::chrono::milliseconds limit = k_deadline) const;

  // The report a page sent with {"label": label, ...}, waiting for it to arrive.
  std::optional<Json> wait_report(const std::string& label,
                                  std::chrono::milliseconds limit = k_deadline) const;
  std::vector<Json> reports() const;
  // Waits until at least `count` reports with {"label": label} have arrived.
  bool wait_report_count(const std::string& label, std::size_t count,
                         std::chrono::milliseconds limit = k_deadline) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::pair<std::string, std::string>> attachments_;  // path: name, body
  std::map<std::string, std::size_t> cut_short_;                            // path: bytes sent
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::size_t> loads_;
  std::set<std::string> held_;
  std::vector<Json> reports_;
};

// The page-side prelude every test page starts with: `call(label, command, args)` invokes a
// command and reports its outcome; `listen(label, event)` does the same for the event function;
// `report(label, data)` posts any finding. Reports go to the page's own origin.
std::string page_with_script(const std::string& script, const std::string& body = "");

}  // namespace qen::e2e
