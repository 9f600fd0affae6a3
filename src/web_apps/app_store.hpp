#pragma once
// The web-app store: one folder per app under webapps/ in the data directory, each holding the
// installed generation of the app's files (current/) with its manifest qen-app.json.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/services.hpp"

namespace qen::web_apps {

inline constexpr std::string_view k_store_dir = "webapps";
inline constexpr std::string_view k_manifest_file = "qen-app.json";
inline constexpr std::string_view k_current_dir = "current";

inline constexpr std::size_t k_max_version_bytes = 100;
inline constexpr std::size_t k_max_files = 5000;
inline constexpr std::size_t k_max_file_name_bytes = 500;

// The manifest record.
struct AppFiles {
  std::string version;
  std::optional<std::string> start;  // free text, handed back unchanged
  std::vector<std::string> files;
  friend bool operator==(const AppFiles&, const AppFiles&) = default;
};

// 1 to 63 of a-z, 0-9 and '-', not starting with '-'.
bool is_app_id(std::string_view text);

// A relative path below a generation folder with '/' as the only separator: not empty, no leading
// '/' and no space at either end, no backslash, colon, control character (C0) or DEL, no empty,
// "." or ".." segment.
bool is_app_file_name(std::string_view text);

// The hidden name in webapps/ under which a forgotten app's folder is removed: no app id starts
// with ".", so the store never lists it.
inline constexpr std::string_view k_forgotten_prefix = ".forget-";
inline std::string forgotten_name(std::string_view id) {
  return std::string(k_forgotten_prefix) + std::string(id);
}

// Reads of files in the store and the renames that move a generation or an app folder. Windows
// refuses to rename a folder while any file below it is open, however that file was opened, so a
// swap would fail with "Access is denied." while a page is loading. A rename therefore waits for
// the reads under way and holds new ones back until it is done, which also spares a request the
// instant of a swap without current/. A waiting rename goes first: pages that keep asking for
// files would otherwise never let it in. One per process; the program's own reads are the only
// ones it can order (others are met by the rename's retries on Windows).
class StoreGate {
 public:
  static StoreGate& of_process();

  // SharedLockable, for std::shared_lock: one read.
  void lock_shared();
  void unlock_shared();
  bool try_lock_shared();
  // Lockable, for std::unique_lock: one rename (or the two of a swap).
  void lock();
  void unlock();
  bool try_lock();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t reading_ = 0;
  std::size_t renames_waiting_ = 0;
  bool renaming_ = false;
};

// A whole file of the store, read while no rename of the store is under way.
Result<std::string> read_store_file(const std::filesystem::path& path);

// webapps/ in the data directory; neither created nor checked.
Result<std::filesystem::path> web_apps_dir(const platform::UserPlaces& places);

// A manifest's text as the record, within its limits; nothing for anything else.
std::optional<AppFiles> parse_app_files(std::string_view text);

// The manifest file at `path`; nothing when it is missing, unreadable or not a valid manifest.
std::optional<AppFiles> read_app_files(const std::filesystem::path& path);

// The written form: version, start (left out when missing), files, in this order.
Json app_files_json(const AppFiles& files);

// Whether the app is installed: its current/ holds a manifest that reads. Only an installed app is
// listed and may be placed; a folder with nothing but a view's data/ or a failed first
// installation's next/ is not one.
bool is_installed(const std::filesystem::path& root, std::string_view id);

// The ids of the installed apps in listing order; [] on any failure.
Json web_apps_kept(const platform::UserPlaces& places);

// The manifest of the app's installed generation in its written form, or null.
Json web_app_files(const platform::UserPlaces& places, std::string_view id);

}  // namespace qen::web_apps
