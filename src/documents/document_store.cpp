#include "documents/document_store.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/document_store_shared.hpp"
#include "documents/safe_file_name.hpp"
#include "platform/languages.hpp"
#include "url/url.hpp"

namespace qen::documents {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_partial = ".partial";

// Header values travel as visible ASCII; a tab is allowed as HTTP allows it inside a value.
bool is_visible_ascii(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

Result<std::string> header(const platform::CommandCall& call, std::string_view name) {
  auto value = call.header(name);
  if (!value || !is_visible_ascii(*value))
    return fail("missing " + std::string(name), ErrorKind::invalid_argument);
  return std::move(*value);
}

bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  // Not followed: a link in the store must not lead the walk to delete what it points at.
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
}

void make_writable_entries(const fs::path& version_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(version_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    // chmod follows links, so a link's target is never touched.
    if (ec || status.type() == fs::file_type::symlink) continue;
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow,
                    ec);
  }
}

// No identifier starts with ".", so no open_document ever finds a folder of this name.
constexpr std::string_view k_pruned_prefix = ".pruned-";

void remove_writable(const fs::path& dir) {
  make_writable_entries(dir);
  (void)files::remove_tree(dir);
}

// A stored copy is read-only under its final name at every instant: the version folder is moved
// out of sight first, and only then made writable and removed.
void remove_version(const fs::path& version) {
  const fs::path going =
      version.parent_path() /
      files::path_from_utf8(std::string(k_pruned_prefix) + files::path_to_utf8(version.filename()));
  (void)files::remove_tree(going);
  if (!files::rename(version, going)) return;
  files::sync_parent(going);
  remove_writable(going);
}

}  // namespace

void append_encoded_path(std::string& uri, std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved || b == '/') {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(hex[b >> 4]);
      uri.push_back(hex[b & 0xF]);
    }
  }
}

// One write of a whole large document is several times slower than the same bytes in 1 MiB
// writes (measured on ext4: 50 MiB in 230 ms against 50 ms, with fsync either way).
constexpr std::size_t k_write_chunk = 1 << 20;

Status write_body(int fd, const fs::path& partial, platform::BodyReader& body) {
  std::vector<char> chunk(k_write_chunk);
  for (;;) {
    QEN_TRY_ASSIGN(const std::size_t n, body.read(chunk.data(), chunk.size()));
    if (n == 0) return {};
    QEN_TRY(files::write_fd(fd, partial, std::string_view(chunk.data(), n)));
  }
}

bool is_identifier(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!text::is_ascii_alphanumeric(c) && c != '-' && c != '_') return false;
  }
  return true;
}

Result<std::string> decode_file_name(std::string_view value) {
  std::string decoded = url::percent_decode(value);
  if (!text::is_valid_utf8(decoded)) return fail("invalid file name", ErrorKind::invalid_argument);
  return decoded;
}

Result<HandOver> read_hand_over(const platform::CommandCall& call) {
  QEN_TRY_ASSIGN(auto id, header(call, "x-qen-document"));
  QEN_TRY_ASSIGN(auto version, header(call, "x-qen-version"));
  QEN_TRY_ASSIGN(auto encoded_name, header(call, "x-qen-file-name"));
  QEN_TRY_ASSIGN(auto name, decode_file_name(encoded_name));
  if (!is_identifier(id) || !is_identifier(version)) return fail("invalid id", ErrorKind::invalid_id);
  if (!is_document_name(name)) return fail("not-a-document", ErrorKind::not_a_document);
  return HandOver{std::move(id), std::move(version), safe_file_name(name)};
}

Status store_copy(const fs::path& version_dir, const std::string& file_name, std::string_view bytes) {
  platform::TextBodyReader body(bytes);
  return store_copy(version_dir, file_name, body);
}

Status store_copy(const fs::path& version_dir, const std::string& file_name, platform::BodyReader& body) {
  const fs::path target = version_dir / files::path_from_utf8(file_name);
  if (exists_at(target)) return {};
  QEN_TRY(files::create_directories(version_dir));
  const fs::path partial = version_dir / k_partial;
  Status written = write_read_only(partial, body);
  if (written) written = files::rename(partial, target);
  if (!written) {
    (void)files::remove_file_if_exists(partial);
    return written;
  }
  // The copy counts from its name on; the name reaches the disk with the folder.
  files::sync_parent(target);
  return {};
}

KeyLocks::Held KeyLocks::hold(const std::string& key) {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return held_.count(key) == 0; });
  held_.insert(key);
  return Held(*this, key);
}

void KeyLocks::release(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  released_.notify_all();
}

void prune_documents(const fs::path& store, fs::file_time_type now, KeyLocks& locks, std::stop_token ending) {
  std::error_code ec;
  fs::directory_iterator documents(store, ec);
  if (ec) return;
  for (fs::directory_iterator end; documents != end; documents.increment(ec)) {
    if (ec) break;
    if (!is_real_directory(*documents)) continue;
    const fs::path document = documents->path();
    std::error_code list_ec;
    for (fs::directory_iterator versions(document, list_ec), stop; !list_ec && versions != stop;
         versions.increment(list_ec)) {
      if (ending.stop_requested()) return;
      if (!is_real_directory(*versions)) continue;
      const fs::path version = versions->path();
      if (files::path_to_utf8(version.filename()).starts_with(k_pruned_prefix)) {
        // A removal cut short: out of every writer's sight already, so it needs no lock.
        remove_writable(version);
        continue;
      }
      auto held = locks.hold(files::path_to_utf8(document.filename()) + "/" +
                             files::path_to_utf8(version.filename()));
      std::error_code time_ec;
      // Read under the lock: a copy written meanwhile has made the directory new again.
      const auto changed = fs::last_write_time(version, time_ec);
      if (time_ec || changed > now || now - changed <= k_kept_for) continue;
      remove_version(version);
    }
    std::error_code rmdir_ec;
    fs::remove(document, rmdir_ec);  // only an empty directory goes
  }
}

void remove_partial_copies(const fs::path& store, KeyLocks& locks, std::stop_token ending) {
  std::error_code ec;
  for (fs::directory_iterator documents(store, ec), end; !ec && documents != end; documents.increment(ec)) {
    const std::string id = files::path_to_utf8(documents->path().filename());
    if (!is_identifier(id) || !is_real_directory(*documents)) continue;
    std::error_code versions_ec;
    for (fs::directory_iterator versions(documents->path(), versions_ec); !versions_ec && versions != end;
         versions.increment(versions_ec)) {
      if (ending.stop_requested()) return;
      const std::string version = files::path_to_utf8(versions->path().filename());
      if (!is_identifier(version) || !is_real_directory(*versions)) continue;
      // In the version's turn: a hand-over writing its .partial now is not cut short.
      auto held = locks.hold(id + "/" + version);
      const fs::path partial = versions->path() / k_partial;
      std::error_code partial_ec;
      if (fs::symlink_status(partial, partial_ec).type() == fs::file_type::regular) {
        // Marked read-only before its rename; Windows refuses to delete such a file.
        fs::permissions(partial, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow,
                        partial_ec);
        (void)files::remove_file_if_exists(partial);
      }
      // A hand-over killed before its first byte leaves its folder empty; only an empty one goes.
      std::error_code rmdir_ec;
      if (fs::remove(versions->path(), rmdir_ec)) files::sync_parent(versions->path());
    }
    std::error_code rmdir_ec;
    fs::remove(documents->path(), rmdir_ec);
  }
}

bool is_kept_file_name(std::string_view name) {
  return !name.empty() && safe_file_name(name) == name && is_document_name(name);
}

std::vector<KeptCopy> kept_copies(const fs::path& store) {
  std::vector<KeptCopy> copies;
  std::error_code ec;
  for (fs::directory_iterator documents(store, ec), end; !ec && documents != end; documents.increment(ec)) {
    const std::string id = files::path_to_utf8(documents->path().filename());
    if (!is_identifier(id) || !is_real_directory(*documents)) continue;
    std::error_code versions_ec;
    for (fs::directory_iterator versions(documents->path(), versions_ec); !versions_ec && versions != end;
         versions.increment(versions_ec)) {
      const std::string version = files::path_to_utf8(versions->path().filename());
      if (!is_identifier(version) || !is_real_directory(*versions)) continue;
      std::error_code files_ec;
      for (fs::directory_iterator files(versions->path(), files_ec); !files_ec && files != end;
           files.increment(files_ec)) {
        const std::string name = files::path_to_utf8(files->path().filename());
        std::error_code file_ec;
        if (!is_kept_file_name(name) || files->symlink_status(file_ec).type() != fs::file_type::regular) {
          continue;
        }
        const auto kept = fs::last_write_time(files->path(), file_ec);
        if (file_ec) continue;
        copies.push_back(KeptCopy{id, version, name, kept});
      }
    }
  }
  std::stable_sort(copies.begin(), copies.end(),
                   [](const KeptCopy& a, const KeptCopy& b) { return a.kept > b.kept; });
  return copies;
}

Result<fs::path> kept_copy(const fs::path& store, std::string_view id, std::string_view version,
                           std::string_view file_name) {
  if (!is_identifier(id) || !is_identifier(version)) return fail("invalid id", ErrorKind::invalid_id);
  if (!is_kept_file_name(file_name)) return fail("invalid file name", ErrorKind::invalid_argument);
  const fs::path version_dir = store / std::string(id) / std::string(version);
  const fs::path copy = version_dir / files::path_from_utf8(std::string(file_name));
  // Not followed: a link in the store leads nowhere else. The folders on the way are checked the
  // same way, so a version folder that is a link does not count either.
  const auto is = [](const fs::path& path, fs::file_type type) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == type && !ec;
  };
  if (!is(store / std::string(id), fs::file_type::directory) || !is(version_dir, fs::file_type::directory) ||
      !is(copy, fs::file_type::regular))
    return fail("no such copy", ErrorKind::not_found);
  return copy;
}

Result<fs::path> place_download(const fs::path& folder, std::string_view proposed_name, std::string_view url,
                                const std::vector<std::string>& side_suffixes) {
  std::string name(proposed_name);
  if (name.empty()) {
    if (auto parsed = url::Url::parse(url); parsed && !parsed->has_opaque_path()) {
      const std::string_view path = parsed->pathname();
      name = std::string(path.substr(path.rfind('/') + 1));
    }
  }
  const std::string safe = safe_file_name(name);
  const auto [stem, extension] = split_extension(safe);
  // The user's Downloads folder may be named in user-dirs.dirs before anything made it.
  QEN_TRY(files::create_directories(folder));
  const auto side_file_exists = [&](const std::string& candidate) {
    return std::any_of(side_suffixes.begin(), side_suffixes.end(), [&](const std::string& suffix) {
      return exists_at(folder / files::path_from_utf8(candidate + suffix));
    });
  };
  for (unsigned n = 0; n <= k_most_numbered_downloads; ++n) {
    const std::string candidate =
        n == 0 ? safe : std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
    // The engine would replace or move aside a file of its own names beside the download.
    if (side_file_exists(candidate)) continue;
    const fs::path path = folder / files::path_from_utf8(candidate);
    QEN_TRY_ASSIGN(const bool made, files::create_empty_file(path));
    if (made) return path;
  }
  return fail("no free name for " + safe);
}

platform::Notification download_notification(const fs::path& file,
                                             const std::vector<std::string>& languages) {
  const bool german = platform::prefers_german(languages);
  platform::Notification n;
  n.id = "download:" + files::path_to_utf8(file);
  n.title = german ? "Download abgeschlossen" : "Download finished";
  n.body = files::path_to_utf8(file.filename());
  n.default_uri = file_uri(file);
  n.buttons = {{german ? "Öffnen" : "Open", file_uri(file)},
               {german ? "Im Ordner anzeigen" : "Show in folder", file_uri(file.parent_path())}};
  return n;
}

platform::Notification download_failure_notification(std::string_view name, std::string_view reason,
                                                     const std::vector<std::string>& languages) {
  platform::Notification n;
  // One per name: a second failure of the same file replaces the first, a success does not.
  n.id = "download-failed:" + std::string(name);
  n.title = platform::prefers_german(languages) ? "Download fehlgeschlagen" : "Download failed";
  n.body = std::string(name) + ": " + std::string(reason);
  return n;
}

}  // namespace qen::documents
