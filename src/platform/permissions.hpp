#pragma once
// The permission store: every page-to-native call is checked against it before the command
// dispatcher sees the call. Sets are added while the program runs, and a family of sets (one
// identifier prefix) can be replaced by a new member in one step.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace qen::platform {

// The toolkit's own permissions for the page-side event functions.
inline constexpr std::string_view k_allow_listen = "allow-listen";
inline constexpr std::string_view k_allow_unlisten = "allow-unlisten";
// The pseudo-command names under which the page-side listen functions are checked.
inline constexpr std::string_view k_listen_command = "listen";
inline constexpr std::string_view k_unlisten_command = "unlisten";

struct PermissionSet {
  std::string identifier;
  std::string description;
  bool builtin_pages = false;
  std::vector<std::string> remote_patterns;  // e.g. "https://docs.example.org/*"
  std::vector<std::string> windows;          // window labels
  std::vector<std::string> permissions;      // e.g. "allow-open-url", "allow-listen"
};

// Who is calling, as the toolkit established it (the engine-set Origin header agreeing with the
// calling view's current address).
struct Caller {
  std::string window_label;
  // The view the page is in. Rights belong to a window's own view (the one labelled as the
  // window); a view laid over it shows another site's pages whatever their address.
  std::string view_label;
  bool builtin_page = false;  // the page is one the program serves itself
  // The page's current address, owned: a caller outlives the view's address it was read from.
  // Unset only for builtin pages.
  std::optional<url::Url> page_url;
};

// "allow-" + the command's name with '_' replaced by '-'; "listen"/"unlisten" map to the
// toolkit's own two permissions.
std::string allow_permission_for(std::string_view command);

// A remote pattern in its parsed form; a pattern that does not parse matches nothing.
struct RemotePattern {
  static RemotePattern parse(std::string_view pattern);
  // `page_origin` is the page's tuple origin, computed once by the caller for all patterns.
  bool matches(const url::Url& page, const std::optional<std::string>& page_origin) const;

  std::optional<url::Url> address;
  std::optional<std::string> origin;
  bool wildcard = false;
};

class PermissionStore {
 public:
  void add(PermissionSet set);
  // Removes every set whose identifier starts with `identifier_prefix` and adds `set`, under one
  // lock: no check sees both the old sets and the new one, or neither.
  void replace(std::string_view identifier_prefix, PermissionSet set);
  // True when the caller is in its window's own view and at least one set grants the command's
  // allow permission, names the caller's window and applies to the page (builtin pages: a builtin
  // set; others: a matching remote pattern).
  bool allows(std::string_view command, const Caller& caller) const;
  // True when some set grants the command to someone, compared exactly with the command names
  // the permissions resolve to: a name no set knows is no command at all.
  bool knows(std::string_view command) const;
  std::vector<PermissionSet> sets() const;  // a copy, for tests and diagnostics

 private:
  struct Resolved {
    PermissionSet set;
    std::vector<std::string> commands;  // the commands its allow permissions resolve to
    // The remote patterns parsed once, when the set is added: a check runs for every call.
    std::vector<RemotePattern> patterns;
  };
  static Resolved resolve(PermissionSet set);
  mutable std::mutex mutex_;
  std::vector<Resolved> sets_;
};

// Whether a page address matches a remote pattern such as "https://host/*": the pattern's origin
// equals the page's origin and the page's path lies under the pattern's path. Judged on the parsed
// forms, never by string prefix.
bool pattern_matches(std::string_view pattern, const url::Url& page);

}  // namespace qen::platform
