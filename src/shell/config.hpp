#pragma once
// The settings the program carries inside itself: the same for every user and every run.

#include <string>
#include <string_view>
#include <vector>

#include "platform/command_declaration.hpp"

namespace qen::shell {

inline constexpr std::string_view k_builtin_pages_csp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
inline constexpr std::string_view k_window_state_file = ".window-state.json";
inline constexpr std::string_view k_zoom_file = ".zoom.json";

inline constexpr std::string_view k_builtin_set_identifier = "qen-desktop";
inline constexpr std::string_view k_builtin_set_description = "QEN, the reader app on the desktop";

// The allow permissions of the commands granted to `who`, in declaration order.
std::vector<std::string> granted_permissions(const platform::CommandDeclarations& commands,
                                             platform::GrantedTo who);

// What a server set grants, in the order it lists them: the server pages' commands declared
// before the event permissions, the toolkit's permissions to listen and to stop listening, then
// those declared after.
std::vector<std::string> server_permissions(const platform::CommandDeclarations& before_events,
                                            const platform::CommandDeclarations& after_events);

// The set for the built-in pages in the main window: the commands granted to built-in pages.
platform::PermissionSet builtin_permission_set(const platform::CommandDeclarations& commands);

// Identity, built-in pages' policy, service settings and the built-in permission set.
platform::AppConfig builtin_config(const platform::CommandDeclarations& commands);

}  // namespace qen::shell
