#pragma once
// Installing a web app from an https base address: its manifest, then every listed file into the
// staging folder next/, which then replaces the installed generation current/ in one exchange of
// names (two renames where the file system has no exchange).

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "platform/command.hpp"
#include "platform/http_client.hpp"
#include "platform/services.hpp"
#include "url/url.hpp"

namespace qen::web_apps {

// The most the listed files may add up to; exactly this much still installs.
inline constexpr std::uint64_t k_max_app_bytes = 50ull * 1024 * 1024;
// No valid manifest comes near this (5000 names of 500 bytes and the rest); a larger answer is no
// app, and reading it whole first would let one answer exhaust memory.
inline constexpr std::uint64_t k_max_manifest_bytes = 8ull * 1024 * 1024;

// Whether `file` lies in the folder the base address names (its path up to the last '/') on the
// base address's own origin: every listed file of an app must.
bool lies_under(const url::Url& file, const url::Url& base);

inline constexpr std::string_view k_next_dir = "next";
inline constexpr std::string_view k_old_dir = "old";

// After a crash between the two renames of a swap (where the file system cannot exchange two
// names in one step): an app folder with old/ and no current/ gets old/ back as current/.
void recover_generation(const std::filesystem::path& app);
// For the start of the program, before any view or installation can ask for an app: every app in
// the store recovered so. The rest of what a crash left goes later (WebApps::clear_leftovers).
void tidy_web_apps(const platform::UserPlaces& places);
// recover_generation, then every leftover old/ and next/ removed.
void tidy_app_folder(const std::filesystem::path& app);

// Installs or updates app `id` from `url`: the installed manifest in its written form, null when
// there is no valid app at the address, or an error text. Blocks; run it as a task, one at a time
// per app id.
// A stop request on `stop` cancels its transfers.
platform::CommandResult install_web_app(platform::HttpClient& http, const platform::UserPlaces& places,
                                        const std::string& id, const std::string& url,
                                        std::stop_token stop = {});

}  // namespace qen::web_apps
