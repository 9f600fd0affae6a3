/*
 * Checks app ids and file names, turns manifest text into records and back, and reads the store's
 * files. Disk reads of file contents go through read_store_file, which holds a shared turn of the
 * process's StoreGate; read_app_files adds the UTF-8 check and the parsing, and the installed
 * check, the listing and the manifest query all rest on it. A manifest that breaks one rule counts
 * as no manifest, without a reason given.
 */
#include "web_apps/app_store.hpp"

#include <shared_mutex>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"

namespace qen::web_apps {

namespace {

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

std::optional<std::string> string_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Judges the three values alike for both written forms. The first bad one rejects the whole
// record, so a caller never sees a partly filled one.
std::optional<AppFiles> app_files_of(const Json& version, const Json& start, const Json& files) {
  AppFiles record;
  auto version_text = string_of(version);
  if (!version_text || version_text->empty() || version_text->size() > k_max_version_bytes)
    return std::nullopt;
  record.version = std::move(*version_text);
  // A null start leaves the field unset and app_files_json then omits it; an empty string is kept
  // as a start of its own.
  if (!start.is_null()) {
    auto start_text = string_of(start);
    if (!start_text) return std::nullopt;
    record.start = std::move(*start_text);
  }
  // The count is checked before the reserve, so a huge list cannot make it allocate more than
  // k_max_files entries.
  if (!files.is_array() || files.empty() || files.size() > k_max_files) return std::nullopt;
  record.files.reserve(files.size());
  for (const auto& entry : files) {
    auto name = string_of(entry);
    if (!name || name->size() > k_max_file_name_bytes || !is_app_file_name(*name)) return std::nullopt;
    record.files.push_back(std::move(*name));
  }
  return record;
}

}  // namespace

bool is_app_id(std::string_view text) {
  if (text.empty() || text.size() > 63 || text.front() == '-') return false;
  for (char c : text) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

bool is_app_file_name(std::string_view text) {
  // The strings reaching here are valid UTF-8 (JSON text or a decoded path), and the forbidden
  // characters are ASCII, which never occur inside a multi-byte sequence: a byte test is exact.
  // The URL parser drops tabs and newlines anywhere and C0 controls and spaces at either end, so
  // "\u0001/\t/evil.example/x" would resolve as "//evil.example/x", another host: no control
  // character, DEL or space at either end is part of a name.
  if (text.empty() || text.front() == '/' || text.front() == ' ' || text.back() == ' ') return false;
  std::size_t segment_start = 0;
  // Runs one step past the last character so that the final segment is judged by the same code.
  // "a/b" checks "a" at i = 1 and "b" at i = 3; "a/" finds an empty segment at i = 2 and is
  // refused.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      // Where char is signed, the bytes of a multi-byte character are negative and would pass for
      // control characters without the cast.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
      if (c != '/') continue;
    }
    const std::string_view segment = text.substr(segment_start, i - segment_start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    segment_start = i + 1;
  }
  return true;
}

Result<std::filesystem::path> web_apps_dir(const platform::UserPlaces& places) {
  QEN_TRY_ASSIGN(const std::filesystem::path data_dir, places.data_dir());
  return data_dir / k_store_dir;
}

std::optional<AppFiles> parse_app_files(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::nullopt;
  const Json& value = *parsed;
  static const Json missing;  // null: `start` given as null counts as missing
  // The array form is [version, start, files] and needs all three places, with null for no start;
  // the object form may leave start out.
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    return app_files_of(value[0], value[1], value[2]);
  }
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("version");
  auto files = value.find("files");
  if (version == value.end() || files == value.end()) return std::nullopt;
  auto start = value.find("start");
  return app_files_of(*version, start == value.end() ? missing : *start, *files);
}

StoreGate& StoreGate::of_process() {
  static StoreGate gate;
  return gate;
}

// A thread that holds a shared turn must not take a second one: a rename waiting in between would
// wait for the first turn, and the second turn for the rename.
void StoreGate::lock_shared() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !renaming_ && renames_waiting_ == 0; });
  ++reading_;
}

bool StoreGate::try_lock_shared() {
  std::lock_guard lock(mutex_);
  if (renaming_ || renames_waiting_ > 0) return false;
  ++reading_;
  return true;
}

void StoreGate::unlock_shared() {
  {
    std::lock_guard lock(mutex_);
    --reading_;
    if (reading_ > 0) return;
  }
  changed_.notify_all();
}

void StoreGate::lock() {
  std::unique_lock lock(mutex_);
  // Counted before the wait, so that new reads hold back while the current ones run out.
  ++renames_waiting_;
  changed_.wait(lock, [&] { return !renaming_ && reading_ == 0; });
  --renames_waiting_;
  renaming_ = true;
}

bool StoreGate::try_lock() {
  std::lock_guard lock(mutex_);
  if (renaming_ || reading_ > 0) return false;
  renaming_ = true;
  return true;
}

void StoreGate::unlock() {
  {
    std::lock_guard lock(mutex_);
    renaming_ = false;
  }
  // Reads and renames sleep on the same condition, so all are woken: a single wake-up could go to
  // one that still cannot proceed.
  changed_.notify_all();
}

// The turn lasts until the whole file is in memory. Calling this while the same thread holds the
// gate for a rename would block forever.
Result<std::string> read_store_file(const std::filesystem::path& path) {
  const std::shared_lock reading(StoreGate::of_process());
  return files::read_whole_file(path);
}

std::optional<AppFiles> read_app_files(const std::filesystem::path& path) {
  auto content = read_store_file(path);
  // Checked before parsing because is_app_file_name relies on valid UTF-8 for its byte test.
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  return parse_app_files(*content);
}

Json app_files_json(const AppFiles& record) {
  Json out = Json::object();
  out["version"] = record.version;
  if (record.start) out["start"] = *record.start;
  out["files"] = record.files;
  return out;
}

bool is_installed(const std::filesystem::path& root, std::string_view id) {
  return is_app_id(id) &&
         read_app_files(root / std::string(id) / k_current_dir / k_manifest_file).has_value();
}

Json web_apps_kept(const platform::UserPlaces& places) {
  Json ids = Json::array();
  auto root = web_apps_dir(places);
  if (!root) return ids;
  std::error_code error;
  std::filesystem::directory_iterator it(*root, error);
  if (error) return ids;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // An entry's own error skips just that entry; it is kept apart from the error that ends the
    // loop.
    std::error_code entry_error;
    if (!it->is_directory(entry_error) || entry_error) continue;
    const std::string name = files::path_to_utf8(it->path().filename());
    if (!text::is_valid_utf8(name) || !is_installed(*root, name)) continue;
    ids.push_back(name);
  }
  return ids;
}

Json web_app_files(const platform::UserPlaces& places, std::string_view id) {
  // The id becomes part of a path below, so it is checked before any path is built.
  if (!is_app_id(id)) return nullptr;
  auto root = web_apps_dir(places);
  if (!root) return nullptr;
  auto record = read_app_files(*root / std::string(id) / k_current_dir / k_manifest_file);
  return record ? app_files_json(*record) : Json(nullptr);
}

}  // namespace qen::web_apps
