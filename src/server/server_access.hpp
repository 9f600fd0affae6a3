#pragma once
// The permission sets of server origins: the current server's pages in the main window may call
// every command but the three that read or change the server setting.

#include <string>

#include "platform/toolkit.hpp"

namespace qen::server {

// Identifier prefix of the server sets, numbered from 0 in the order they are made in a run.
inline constexpr std::string_view k_server_set_prefix = "client-";

// The set for `origin` ("scheme://host[:port]") as grant_server_access adds it, numbered `n`.
platform::PermissionSet server_permission_set(const std::string& origin, unsigned long long n);

// Adds a new server set for `origin` to the toolkit's permission store. Sets are only ever added:
// a later grant for the same origin adds another one. Any thread.
void grant_server_access(platform::Toolkit& toolkit, const std::string& origin);

}  // namespace qen::server
