/*
 * Turns a server's origin into a numbered permission set that replaces the earlier ones in the
 * store, and keeps the latest origin under a mutex.
 */
#include "server/server_access.hpp"

#include "platform/labels.hpp"

namespace qen::server {

ServerAccess::ServerAccess(std::vector<std::string> permissions) : permissions_(std::move(permissions)) {}

platform::PermissionSet ServerAccess::permission_set(const std::string& origin, unsigned long long n) const {
  platform::PermissionSet set;
  set.identifier = std::string(k_server_set_prefix) + std::to_string(n);
  set.description = "";
  set.builtin_pages = false;
  set.remote_patterns = {origin + "/*"};
  set.windows = {std::string(platform::k_main_label)};
  set.permissions = permissions_;
  return set;
}

void ServerAccess::grant(platform::PermissionStore& store, const std::string& origin) {
  {
    std::lock_guard lock(origin_mutex_);
    current_origin_ = origin;
  }
  // fetch_add returns the old count, giving client-0, then client-1. The lock is already released,
  // so current_origin() can name the new origin before the store holds its set.
  store.replace(k_server_set_prefix, permission_set(origin, sets_made_.fetch_add(1)));
}

std::string ServerAccess::current_origin() const {
  std::lock_guard lock(origin_mutex_);
  return current_origin_;
}

}  // namespace qen::server
