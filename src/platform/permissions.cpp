#include "platform/permissions.hpp"

#include <algorithm>
#include <optional>

#include "url/url.hpp"

namespace qen::platform {

namespace {

constexpr std::string_view k_allow_prefix = "allow-";

std::string dashed(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// The command an allow permission grants, or nothing for deny permissions and anything else.
std::optional<std::string> command_of(std::string_view permission) {
  if (permission == k_allow_listen) return std::string(k_listen_command);
  if (permission == k_allow_unlisten) return std::string(k_unlisten_command);
  if (!permission.starts_with(k_allow_prefix)) return std::nullopt;
  std::string command(permission.substr(k_allow_prefix.size()));
  if (command.empty()) return std::nullopt;
  // Undoes dashed: "allow-open-url" grants "open_url". Both directions agree only for command
  // names written with underscores, since a '-' in a command would come back as '_'.
  std::replace(command.begin(), command.end(), '-', '_');
  return command;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A path lies under a directory path ("/docs/") when it starts with it; under a path without a
// trailing '/' ("/docs") when it is that path or starts with it followed by '/', so "/docsx" is
// not under "/docs".
bool path_under(std::string_view path, std::string_view base) {
  // An empty base takes in every path, as each string starts with the empty one.
  if (base.empty() || base.ends_with('/')) return path.starts_with(base);
  // Equality is tested first, so a path that passes starts_with is longer than the base and the
  // index is in range.
  return path == base || (path.starts_with(base) && path[base.size()] == '/');
}

}  // namespace

std::string allow_permission_for(std::string_view command) {
  if (command == k_listen_command) return std::string(k_allow_listen);
  if (command == k_unlisten_command) return std::string(k_allow_unlisten);
  return std::string(k_allow_prefix) + dashed(command);
}

// Touches no member, so it needs no lock. Permissions that yield no command are skipped here but
// stay in the stored set, and the set is moved only after both loops have read it.
PermissionStore::Resolved PermissionStore::resolve(PermissionSet set) {
  Resolved resolved;
  for (const auto& permission : set.permissions) {
    if (auto command = command_of(permission)) resolved.commands.push_back(std::move(*command));
  }
  for (const auto& pattern : set.remote_patterns) resolved.patterns.push_back(RemotePattern::parse(pattern));
  resolved.set = std::move(set);
  return resolved;
}

void PermissionStore::add(PermissionSet set) {
  Resolved resolved = resolve(std::move(set));
  std::lock_guard lock(mutex_);
  sets_.push_back(std::move(resolved));
}

// An empty prefix matches every identifier and so clears the whole store before the new set goes
// in.
void PermissionStore::replace(std::string_view identifier_prefix, PermissionSet set) {
  Resolved resolved = resolve(std::move(set));
  std::lock_guard lock(mutex_);
  std::erase_if(sets_,
                [&](const Resolved& old) { return old.set.identifier.starts_with(identifier_prefix); });
  sets_.push_back(std::move(resolved));
}

bool PermissionStore::knows(std::string_view command) const {
  std::lock_guard lock(mutex_);
  for (const auto& resolved : sets_) {
    if (contains(resolved.commands, command)) return true;
  }
  return false;
}

bool PermissionStore::allows(std::string_view command, const Caller& caller) const {
  // A web app's view may be sent to any address, the server's and the built-in pages' included:
  // what it shows there is still the app's, and an app may call nothing.
  if (caller.view_label != caller.window_label) return false;
  std::lock_guard lock(mutex_);
  std::optional<std::string> page_origin;
  for (const auto& [set, commands, patterns] : sets_) {
    if (!contains(commands, command) || !contains(set.windows, caller.window_label)) continue;
    if (caller.builtin_page) {
      if (set.builtin_pages) return true;
      continue;
    }
    if (!caller.page_url) continue;
    if (!page_origin) page_origin = caller.page_url->tuple_origin();
    for (const auto& pattern : patterns) {
      if (pattern.matches(*caller.page_url, page_origin)) return true;
    }
  }
  return false;
}

std::vector<PermissionSet> PermissionStore::sets() const {
  std::lock_guard lock(mutex_);
  std::vector<PermissionSet> copy;
  copy.reserve(sets_.size());
  for (const auto& resolved : sets_) copy.push_back(resolved.set);
  return copy;
}

RemotePattern RemotePattern::parse(std::string_view pattern) {
  // A trailing '*' stands for anything below the pattern's path; without it the path must be
  // the page's path exactly.
  RemotePattern parsed;
  parsed.wildcard = pattern.ends_with('*');
  if (parsed.wildcard) pattern.remove_suffix(1);
  parsed.address = url::Url::parse(pattern);
  if (parsed.address) parsed.origin = parsed.address->tuple_origin();
  return parsed;
}

bool RemotePattern::matches(const url::Url& page, const std::optional<std::string>& page_origin) const {
  // Query and fragment of the page play no part.
  if (!address || !origin || address->has_opaque_path() || page.has_opaque_path()) return false;
  // The pattern's origin is known to be set here, so a page without an origin compares unequal and
  // is refused.
  if (origin != page_origin) return false;
  if (!wildcard) return page.pathname() == address->pathname();
  return path_under(page.pathname(), address->pathname());
}

// Parses the pattern on every call, unlike the store, which keeps the parsed form.
bool pattern_matches(std::string_view pattern, const url::Url& page) {
  return RemotePattern::parse(pattern).matches(page, page.tuple_origin());
}

}  // namespace qen::platform
