#pragma once
// The document store's pieces, each usable on its own: reading a hand-over's headers, writing a
// copy, pruning old versions, and placing a download. The service object (documents.hpp) joins
// them into the command and the start-up steps.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/command.hpp"
#include "platform/services.hpp"

namespace qen::documents {

// A version directory not written to for longer than this goes at the next start.
inline constexpr std::chrono::seconds k_kept_for{604'800};

struct HandOver {
  std::string id;
  std::string version;
  std::string file_name;  // the safe file name of the name the page gave
};

// The headers of an `open_document` call, checked in order: presence and visible ASCII, the file
// name's percent-decoding and UTF-8, the identifiers, the document type.
Result<HandOver> read_hand_over(const platform::CommandCall& call);

// 1 to 64 of A-Z, a-z, 0-9, "-" and "_": safe as a directory name as it is.
bool is_identifier(std::string_view text);

// Percent-decoding that keeps a "%" without two hex digits and keeps "+"; the result must be UTF-8.
Result<std::string> decode_file_name(std::string_view value);

// Writes `bytes` to `version_dir/file_name` as a complete read-only copy, unless something already
// exists there (then nothing is written). Never leaves a partial file under the target name.
Status store_copy(const std::filesystem::path& version_dir, const std::string& file_name,
                  std::string_view bytes);
// The same for the bytes `body` gives until its end; a failure to read them writes nothing.
Status store_copy(const std::filesystem::path& version_dir, const std::string& file_name,
                  platform::BodyReader& body);

// A file:// URI for an absolute path, every byte outside the unreserved characters and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// One holder at a time per key (a version directory), across threads.
class KeyLocks {
 public:
  class Held {
   public:
    Held(KeyLocks& locks, std::string key) : locks_(&locks), key_(std::move(key)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { locks_->release(key_); }

   private:
    KeyLocks* locks_;
    std::string key_;
  };
  [[nodiscard]] Held hold(const std::string& key);

 private:
  void release(const std::string& key);
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
};

// Deletes the version directories whose last change lies more than k_kept_for before `now`, then
// the document directories left empty. Every error is ignored. `locks` keeps a version from being
// deleted while a copy is written into it.
void prune_documents(const std::filesystem::path& store, std::filesystem::file_time_type now, KeyLocks& locks,
                     std::stop_token ending = {});

// What hand-overs killed mid-way left: every version's .partial, and the version and document
// folders that are empty then. Every error is ignored. `locks` keeps it from a copy being written.
void remove_partial_copies(const std::filesystem::path& store, KeyLocks& locks, std::stop_token ending = {});

// A read-only copy in the store, named as open_document stored it.
struct KeptCopy {
  std::string id;
  std::string version;
  std::string file_name;
  std::filesystem::file_time_type kept;  // when it was written
};

// Whether `name` is a name open_document stores a copy under: its own safe file name, and a
// document's. A name with a path, a dot file (".partial") or an unsafe character is none.
bool is_kept_file_name(std::string_view name);

// Every copy in `store`, newest first: the plain files (never a link) under an identifier's and a
// version's folder whose names pass is_kept_file_name. Folders that cannot be read are left out.
std::vector<KeptCopy> kept_copies(const std::filesystem::path& store);

// The path of the copy `store/<id>/<version>/<file_name>` when each part passes the store's own
// rules and exactly that plain file is there: "invalid id", "invalid file name" or "no such copy".
Result<std::filesystem::path> kept_copy(const std::filesystem::path& store, std::string_view id,
                                        std::string_view version, std::string_view file_name);

// How many numbered names a download tries before it gives up: far more than a folder holds of
// one name, and a bound on a file system that answers "exists" to everything.
inline constexpr unsigned k_most_numbered_downloads = 9999;

// The destination of a download in `folder` (made when missing): the safe file name of the
// proposed name (or of the URL's last path segment), numbered " (1)", " (2)"... until a name is
// free. A name is free when nothing has it, nor the name followed by one of `side_suffixes` (the
// files the engine writes beside a download, which it would replace or move aside). The name is
// taken at once, by an empty file made there in one step, so downloads that start together, or
// another program, never get the same one; the caller lets the engine write over that file and
// nothing else. "no free name for <name>" after k_most_numbered_downloads tries; a file-system
// error passes on its text.
Result<std::filesystem::path> place_download(const std::filesystem::path& folder,
                                             std::string_view proposed_name, std::string_view url,
                                             const std::vector<std::string>& side_suffixes = {});

// The sign that a download has finished: a notification with the file's name, which opens the file
// when clicked, and buttons to open it and to show its folder; German when the first of
// `languages` is.
platform::Notification download_notification(const std::filesystem::path& file,
                                             const std::vector<std::string>& languages);

// The sign that a download failed: its file's name and the reason (the engine's or the file
// system's own text), and nothing to click, since nothing was saved; German when the first of
// `languages` is.
platform::Notification download_failure_notification(std::string_view name, std::string_view reason,
                                                     const std::vector<std::string>& languages);

}  // namespace qen::documents
