#include "server/server_access.hpp"

#include <atomic>

#include "shell/config.hpp"

namespace qen::server {

namespace {

// Process-wide, so a set's identifier stays unique however many switches a run makes.
std::atomic<unsigned long long> set_counter{0};

}  // namespace

platform::PermissionSet server_permission_set(const std::string& origin, unsigned long long n) {
  platform::PermissionSet set;
  set.identifier = std::string(k_server_set_prefix) + std::to_string(n);
  set.description = "";
  set.builtin_pages = false;
  set.remote_patterns = {origin + "/*"};
  set.windows = {std::string(shell::k_main_label)};
  set.permissions = {
      "allow-open-document",
      "allow-open-url",
      "allow-sign-in-in-browser",
      std::string(platform::k_allow_listen),
      std::string(platform::k_allow_unlisten),
      "allow-choose-server",
      "allow-web-apps-kept",
      "allow-web-app-files",
      "allow-install-web-app",
      "allow-web-app-place",
      "allow-web-app-close",
      "allow-forget-web-app",
  };
  return set;
}

void grant_server_access(platform::Toolkit& toolkit, const std::string& origin) {
  const unsigned long long n = set_counter.fetch_add(1);
  toolkit.permissions().add(server_permission_set(origin, n));
}

}  // namespace qen::server
