/*
 * Derives permission lists from the command declarations and assembles the app's fixed
 * configuration. One filter by grantee serves both the built-in set and the server list, so a
 * command's declaration alone decides which pages may call it. Only the built-in set goes into the
 * configuration; the server list is returned separately.
 */
#include "shell/config.hpp"

#include "base/identity.hpp"

namespace qen::shell {

// With commands a and c granted to server pages and b to built-in pages, asking for server pages
// gives the permissions of a, then c. No match gives an empty list.
std::vector<std::string> granted_permissions(const platform::CommandDeclarations& commands,
                                             platform::GrantedTo who) {
  std::vector<std::string> permissions;
  for (const auto& command : commands) {
    if (command.granted_to == who) permissions.push_back(platform::allow_permission_for(command.name));
  }
  return permissions;
}

// The two event permissions are added even when neither group has a command for server pages.
std::vector<std::string> server_permissions(const platform::CommandDeclarations& before_events,
                                            const platform::CommandDeclarations& after_events) {
  auto permissions = granted_permissions(before_events, platform::GrantedTo::server_pages);
  permissions.emplace_back(platform::k_allow_listen);
  permissions.emplace_back(platform::k_allow_unlisten);
  for (auto& permission : granted_permissions(after_events, platform::GrantedTo::server_pages)) {
    permissions.push_back(std::move(permission));
  }
  return permissions;
}

platform::PermissionSet builtin_permission_set(const platform::CommandDeclarations& commands) {
  platform::PermissionSet set;
  set.identifier = std::string(k_builtin_set_identifier);
  set.description = std::string(k_builtin_set_description);
  set.builtin_pages = true;
  // No remote pattern is listed: this set is for built-in pages, and only in the main window.
  set.remote_patterns = {};
  set.windows = {std::string(platform::k_main_label)};
  set.permissions = granted_permissions(commands, platform::GrantedTo::builtin_pages);
  return set;
}

platform::AppConfig builtin_config(const platform::CommandDeclarations& commands) {
  platform::AppConfig config;
  config.application_id = std::string(identity::application_id());
  config.product_name = std::string(identity::product_name);
  config.version = std::string(identity::version);
  config.window_state_file = std::string(k_window_state_file);
  config.zoom_file = std::string(k_zoom_file);
  config.builtin_pages_csp = std::string(k_builtin_pages_csp);
  config.permission_sets = {builtin_permission_set(commands)};
  config.http_ca_file = std::string(identity::test_ca_file());
  return config;
}

}  // namespace qen::shell
