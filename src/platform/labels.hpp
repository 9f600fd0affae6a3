#pragma once

#include <string_view>

namespace qen::platform {

// The one native window and its main view share this label; permission sets, the sign-in and the
// single-instance hand-over find the window by it.
inline constexpr std::string_view k_main_label = "main";

}  // namespace qen::platform
