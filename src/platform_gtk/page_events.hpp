#pragma once
// Page events: which page of a view listens for which event, and the script that hands an event
// to one page's listeners.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace qen::platform::gtk {

// The events that each page named by the page-side API listens for, each with the ids of its
// listeners. Kept per page rather than cleared when a load commits: the engine may deliver a new
// page's first listen call before it reports the commit, or an old page's last one after. Only
// the latest few pages are kept, newest last.
class PageListeners {
 public:
  static constexpr std::size_t k_pages_kept = 4;

  // Applies a listen or unlisten call's arguments ({event, id, page}); the error names the
  // command and the expected keys.
  Status apply(const std::string& command, const Json* arguments);
  // One dispatch script per page that listens for `event`.
  std::vector<std::string> dispatch_scripts(const std::string& event, const Json& payload) const;

 private:
  struct Page {
    std::string name;
    std::map<std::string, std::set<double>> events;
  };
  std::vector<Page> pages_;
};

}  // namespace qen::platform::gtk
