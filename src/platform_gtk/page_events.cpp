/*
 * Keeps a record of which page wants which event and writes the script text that delivers one.
 * PageListeners::apply changes the record and dispatch_scripts only reads it; the scripts go back
 * to the caller as strings and are not run here.
 */
#include "platform_gtk/page_events.hpp"

#include <algorithm>
#include <iterator>

#include "platform/permissions.hpp"
#include "platform_gtk/page_bridge.hpp"
#include "platform_gtk/scheme_io.hpp"

namespace qen::platform::gtk {
namespace {

// The page-side API's internal entry for events; defined non-writable by the bridge script.
constexpr const char* k_dispatch_function = "__qen_dispatch";

// A missing key gives false before its value is looked up.
bool has(const Json& args, const char* key, bool (Json::*is)() const) {
  return args.contains(key) && (args[key].*is)();
}

}  // namespace

Status PageListeners::apply(const std::string& command, const Json* args) {
  if (!args || !has(*args, "event", &Json::is_string) || !has(*args, "id", &Json::is_number) ||
      !has(*args, "page", &Json::is_string)) {
    return fail(command + ": expected event (string), id (number) and page (string)",
                ErrorKind::invalid_argument);
  }
  auto event = (*args)["event"].get<std::string>();
  auto id = (*args)["id"].get<double>();
  auto name = (*args)["page"].get<std::string>();
  auto entry = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
  // Any command other than the listen one is taken as unlisten, which never adds a page.
  if (command == k_listen_command) {
    if (entry == pages_.end()) {
      // A fifth page name pushes out the one added first; listening again does not renew a page's
      // place.
      if (pages_.size() == k_pages_kept) pages_.erase(pages_.begin());
      pages_.push_back({name, {}});
      entry = std::prev(pages_.end());
    }
    entry->events[event].insert(id);
  } else if (entry != pages_.end()) {
    if (auto found = entry->events.find(event); found != entry->events.end()) {
      found->second.erase(id);
      // The page itself stays, still taking up one of the kept places.
      if (found->second.empty()) entry->events.erase(found);
    }
  }
  return {};
}

std::vector<std::string> PageListeners::dispatch_scripts(const std::string& event,
                                                         const Json& payload) const {
  std::vector<std::string> scripts;
  // The tail that all the scripts share, closing parenthesis included. Event "saved" with payload
  // 7 gives, for page "p1", __qen_dispatch("p1","saved",7).
  const std::string arguments = json::write_compact(Json(event)) + "," + json::write_compact(payload) + ")";
  for (const auto& page : pages_) {
    auto found = page.events.find(event);
    if (found == page.events.end() || found->second.empty()) continue;
    // The page-side API handles it only in the page of that name.
    scripts.push_back(std::string(k_dispatch_function) + "(" + json::write_compact(Json(page.name)) + "," +
                      arguments);
  }
  return scripts;
}

}  // namespace qen::platform::gtk
