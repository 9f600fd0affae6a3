#pragma once
// The settings the program carries inside itself: the same for every user and every run.

#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.hpp"

namespace qen::shell {

// The one native window and its main view share this label; permission sets, the sign-in and the
// single-instance hand-over find the window by it.
inline constexpr std::string_view k_main_label = "main";

inline constexpr std::string_view k_builtin_pages_csp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
inline constexpr std::string_view k_window_state_file = ".window-state.json";

inline constexpr std::string_view k_builtin_set_identifier = "qen-desktop";
inline constexpr std::string_view k_builtin_set_description = "QEN, the reader app on the desktop";

// The set for the built-in pages in the main window: they may read and change the server setting
// and nothing else.
platform::PermissionSet builtin_permission_set();

// The allow and the deny permission of every command, allow before deny, in the command table's
// order. The deny permissions are granted nowhere.
std::vector<std::string> defined_permissions();

// Identity, built-in pages' policy, service settings and the built-in permission set.
platform::AppConfig builtin_config();

}  // namespace qen::shell
