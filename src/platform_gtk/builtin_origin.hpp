#pragma once
// The built-in origin, on which the program serves its own pages and the page bridge's endpoint.

namespace qen::platform::gtk {

// The scheme of the built-in origin, which also carries the page bridge's endpoint.
inline constexpr const char* k_builtin_scheme = "qen";
inline constexpr const char* k_builtin_origin = "qen://localhost";
// Command calls are POSTed to this path prefix of the built-in origin, followed by the command's
// name. Keeping the endpoint on the built-in origin lets the built-in pages reach it under their
// policy's 'self', whose text is fixed.
inline constexpr const char* k_ipc_prefix = "/_qen/ipc/";

}  // namespace qen::platform::gtk
