#pragma once
// The program's identity and its compiled-in build settings.

#include <chrono>
#include <string_view>

namespace qen::identity {

inline constexpr std::string_view product_name = "QEN";
inline constexpr std::string_view version = "1.0.0";
inline constexpr std::string_view bundle_identifier = "app.tavu.qen.desktop";

// The single-instance identity and the windows' class: bundle_identifier, but one of its own in a
// build that runs beside the product (the demo's), so that neither hands over to the other and the
// desktop does not take one's windows for the other's. The data folders keep bundle_identifier.
std::string_view application_id();
// Set at build time (CMake cache variables QEN_DEFAULT_SERVER and QEN_UPDATER_PUBKEY).
std::string_view default_server_url();
std::string_view updater_public_key();
// How long the main view waits for a server's answer to a top-level load before it shows the
// error page (QEN_ANSWER_TIMEOUT_MS; a test build sets a short one).
std::chrono::milliseconds main_view_answer_timeout();
// Whether the engine's inspector is on (QEN_DEVELOPER_TOOLS; off in a product build).
bool developer_tools();
// QEN_TEST_CA_FILE: a CA file the HTTP client trusts besides the system store; empty in a
// shipped build.
std::string_view test_ca_file();

}  // namespace qen::identity
