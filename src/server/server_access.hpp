#pragma once
// The permission sets of server origins: the current server's pages in the main window may call
// every command granted to server pages, and listen for events.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/permissions.hpp"

namespace qen::server {

// Identifier prefix of the server sets, numbered from 0 in the order they are made in a run.
inline constexpr std::string_view k_server_set_prefix = "client-";

class ServerAccess {
 public:
  // `permissions`: what a server set grants, as derived from the commands' declarations. Fixed
  // before the first grant; the sets are then made from any thread.
  explicit ServerAccess(std::vector<std::string> permissions = {});
  ServerAccess(const ServerAccess&) = delete;
  ServerAccess& operator=(const ServerAccess&) = delete;

  void set_permissions(std::vector<std::string> permissions) { permissions_ = std::move(permissions); }

  // The set for `origin` ("scheme://host[:port]") as grant() adds it, numbered `n`.
  platform::PermissionSet permission_set(const std::string& origin, unsigned long long n) const;

  // Makes `origin` the one server whose pages have rights: adds a new server set for it in place
  // of every earlier server set, so a server the user has left grants nothing, even to its page
  // the main view is sent back to; a later grant for the same origin makes a new set again. Any
  // thread.
  void grant(platform::PermissionStore& store, const std::string& origin);

  // The origin of the last grant: the current server's, whose pages are the main view's own.
  // Empty before the first. Any thread.
  std::string current_origin() const;

 private:
  std::vector<std::string> permissions_;
  // Counts every set this object makes (the shell's one for the run), so a set's identifier stays
  // unique however many switches the run makes.
  std::atomic<unsigned long long> sets_made_{0};
  mutable std::mutex origin_mutex_;
  std::string current_origin_;
};

}  // namespace qen::server
