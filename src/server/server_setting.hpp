#pragma once
// The server setting: which server the user works with, stored in server.json while it differs
// from the built-in default. Nothing is cached: every look-up reads the file again.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qen::server {

inline constexpr std::string_view k_server_file = "server.json";

// Turns a typed address into a server origin ("https://host[:port]", or "http://" with a loopback
// host), or fails with "invalid" or "insecure".
Result<std::string> normalize_server_address(std::string_view text);

// The built-in default server URL put through normalize_server_address; the setting's text
// unchanged should that fail.
std::string default_server_origin();

// The origin named by server.json in `data_dir`, or the default on any failure (silently; the
// file is left untouched). An error in place of the directory also gives the default.
std::string current_server_origin(const Result<std::filesystem::path>& data_dir);

}  // namespace qen::server
