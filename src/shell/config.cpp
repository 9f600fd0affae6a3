#include "shell/config.hpp"

#include "base/identity.hpp"
#include "shell/dispatcher.hpp"

namespace qen::shell {

platform::PermissionSet builtin_permission_set() {
  platform::PermissionSet set;
  set.identifier = std::string(k_builtin_set_identifier);
  set.description = std::string(k_builtin_set_description);
  set.builtin_pages = true;
  set.remote_patterns = {};
  set.windows = {std::string(k_main_label)};
  set.permissions = {"allow-server-info", "allow-set-server", "allow-reset-server"};
  return set;
}

std::vector<std::string> defined_permissions() {
  std::vector<std::string> permissions;
  for (const auto& command : command_table()) {
    permissions.push_back(platform::allow_permission_for(command.name));
    permissions.push_back(platform::deny_permission_for(command.name));
  }
  return permissions;
}

platform::AppConfig builtin_config() {
  platform::AppConfig config;
  config.application_id = std::string(identity::bundle_identifier);
  config.window_state_file = std::string(k_window_state_file);
  config.builtin_pages_csp = std::string(k_builtin_pages_csp);
  config.permission_sets = {builtin_permission_set()};
  config.updater_public_key = std::string(identity::updater_public_key());
  return config;
}

}  // namespace qen::shell
