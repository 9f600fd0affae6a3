// Stand-ins for parts written on other branches (the URL parser's origin, strict JSON, the
// permission store), each compiled only while its real source file is absent, so the toolkit
// links and its tests run before those branches land. After they land this file compiles to
// nothing and is deleted.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#if !__has_include("../../url/url.cpp")
#include "platform/gtk/web_origin.hpp"
#include "url/url.hpp"

namespace qen::url {
class Parser {
 public:
  static std::optional<Url> parse(std::string_view input) {
    if (!qen::platform::gtk::web_origin(input)) return std::nullopt;
    Url url;
    url.href_ = std::string(input);
    return url;
  }
};
std::optional<Url> Url::parse(std::string_view input, const Url*) { return Parser::parse(input); }
std::string Url::origin() const { return qen::platform::gtk::web_origin(href_).value_or("null"); }
}  // namespace qen::url
#endif

#if !__has_include("../../base/json.cpp")
#include "base/json.hpp"

namespace qen::json {
// Json::parse reports malformed text by throwing; the exception ends here, so callers such as
// decode_call only have a Result to check.
Result<Json> parse_strict(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
std::string write_compact(const Json& value) { return value.dump(); }
}  // namespace qen::json
#endif

#if !__has_include("../permissions.cpp")
#include "platform/gtk/web_origin.hpp"
#include "platform/permissions.hpp"
#include "url/url.hpp"

namespace qen::platform {
// Permission names use hyphens where command names use underscores: "open_url" gives
// "allow-open-url".
std::string allow_permission_for(std::string_view command) {
  std::string name = "allow-" + std::string(command);
  for (auto& c : name)
    if (c == '_') c = '-';
  return name;
}
// Drops the six characters of "allow-" and keeps the converted name, so "open_url" gives
// "deny-open-url".
std::string deny_permission_for(std::string_view command) {
  return "deny-" + allow_permission_for(command).substr(6);
}
// Works out the commands once, when a set is added, so that allows() only compares names. Each
// "allow-" name is turned back with underscores: "allow-open-url" grants "open_url". A command
// spelt with a hyphen therefore never matches.
void PermissionStore::add(PermissionSet set) {
  Resolved resolved{std::move(set), {}};
  for (const auto& permission : resolved.set.permissions) {
    if (permission.rfind("allow-", 0) != 0) continue;
    std::string command = permission.substr(6);
    for (auto& c : command)
      if (c == '-') c = '_';
    resolved.commands.push_back(command);
  }
  // The set is resolved before the lock is taken, which then covers only the append.
  std::lock_guard lock(mutex_);
  sets_.push_back(std::move(resolved));
}
// One set must grant the command, name the caller's window and apply to its page all by itself;
// parts of different sets don't add up. A set that lists no windows grants nothing, and neither
// does a caller that is not built-in and has no address.
bool PermissionStore::allows(std::string_view command, const Caller& caller) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : sets_) {
    bool grants = false, window = false, applies = false;
    for (const auto& c : r.commands) grants = grants || c == command;
    for (const auto& w : r.set.windows) window = window || w == caller.window_label;
    if (caller.builtin_page) {
      applies = r.set.builtin_pages;
    } else if (caller.page_url) {
      for (const auto& p : r.set.remote_patterns) applies = applies || pattern_matches(p, *caller.page_url);
    }
    if (grants && window && applies) return true;
  }
  return false;
}
// Returns copies made under the lock, so the caller can walk them while other threads add sets.
std::vector<PermissionSet> PermissionStore::sets() const {
  std::lock_guard lock(mutex_);
  std::vector<PermissionSet> out;
  for (const auto& r : sets_) out.push_back(r.set);
  return out;
}
bool pattern_matches(std::string_view pattern, const url::Url& page) {
  auto pattern_origin = gtk::web_origin(pattern);
  if (!pattern_origin || *pattern_origin != page.origin()) return false;
  std::string prefix(pattern.substr(pattern_origin->size()));
  if (!prefix.empty() && prefix.back() == '*') prefix.pop_back();
  std::string path(page.href().substr(page.origin().size()));
  return path.rfind(prefix, 0) == 0;
}
}  // namespace qen::platform
#endif
