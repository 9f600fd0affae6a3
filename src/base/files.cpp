/*
 * Builds whole-file operations from the small per-system primitives that base/files_shared.hpp
 * declares: replacing a file atomically, making missing directories, clearing leftovers. Most
 * changes to the disk are first shown to a process-wide watcher through watched(), and a nonzero
 * answer becomes the error returned, with the step not run. The writer and the cleaner are tied by
 * the temporary name alone: write_file_atomic puts its process id there, and
 * remove_files_of_dead_writers reads it back, so the format has to change in both together.
 */
#include "base/files.hpp"

#include <atomic>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files_shared.hpp"

namespace qen::files {

namespace {
// Borrowed, never freed here. The release store in watch pairs with the acquire load in watched,
// so a thread that sees the pointer also sees the finished function behind it.
std::atomic<const Watcher*> g_watcher{nullptr};
}  // namespace

int watched(Step step, const std::filesystem::path& path, const std::filesystem::path& to) {
  // Loaded once, so a concurrent watch(nullptr) cannot clear the pointer between the test and the
  // call.
  const Watcher* watcher = g_watcher.load(std::memory_order_acquire);
  return watcher ? (*watcher)(Seen{step, path, to}) : 0;
}

std::string temporary_name(const std::filesystem::path& target, long pid) {
  // One generator per thread, so concurrent writers need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = temporary_prefix(target) + std::to_string(pid) + "-";
  auto bits = random();
  // Takes the low 48 bits, four per digit: target "a/b.txt" and pid 42 give ".b.txt.tmp-42-" and
  // 12 hex digits, without the directory.
  for (int i = 0; i < 12; ++i, bits >>= 4) name += hex[bits & 0xF];
  return name;
}

Error os_error(int errnum) { return fail(os_error_text(errnum), ErrorKind::system); }

void watch(const Watcher* watcher) { g_watcher.store(watcher, std::memory_order_release); }

std::string_view step_name(Step step) {
  switch (step) {
    case Step::create:
      return "create";
    case Step::write:
      return "write";
    case Step::sync:
      return "sync";
    case Step::chmod:
      return "chmod";
    case Step::close:
      return "close";
    case Step::rename:
      return "rename";
    case Step::exchange:
      return "exchange";
    case Step::sync_dir:
      return "sync_dir";
    case Step::unlink:
      return "unlink";
    case Step::mkdir:
      return "mkdir";
    case Step::remove_tree:
      return "remove_tree";
    case Step::sync_tree:
      return "sync_tree";
  }
  return "?";
}

Status remove_tree(const std::filesystem::path& path) {
  if (int refused = watched(Step::remove_tree, path)) return os_error(refused);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return os_error(ec.value());
  return {};
}

void sync_parent(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  // The change is made already; a failed sync only means it may reach the disk later.
  (void)sync_directory(parent.empty() ? "." : parent);
}

namespace {

// Makes `path` and its missing parents from the top down; each synced into its parent when `sync`.
Status make_missing_directories(const std::filesystem::path& path, bool sync) {
  if (path.empty() || is_a_directory(path)) return {};
  std::vector<std::filesystem::path> missing;
  // Collects from the bottom up: for "a/b/c" where only "a" exists, the list is "a/b/c", "a/b",
  // and the loop below makes it in reverse.
  for (std::filesystem::path p = path; !p.empty() && !is_a_directory(p); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent; without this stop a root that is no directory would loop forever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (int refused = watched(Step::mkdir, *it)) return os_error(refused);
    QEN_TRY(make_directory(*it));
    if (sync) sync_parent(*it);
  }
  return {};
}

}  // namespace

Status create_directories(const std::filesystem::path& path) { return make_missing_directories(path, true); }

Status make_directories(const std::filesystem::path& path) { return make_missing_directories(path, false); }

Status write_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  if (int refused = watched(Step::create, path)) return os_error(refused);
  QEN_TRY_ASSIGN(Fd fd, open_for_writing(path));
  // An error here leaves the file behind, cut short; the descriptor is closed by its owner.
  QEN_TRY(write_fd(fd.get(), path, bytes));
  return close_fd(fd, path);
}

int remove_files_of_dead_writers(const std::filesystem::path& dir, std::string_view prefix) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t digits_end = name.find_first_not_of("0123456789", prefix.size());
    if (digits_end == prefix.size() || digits_end == std::string::npos || name[digits_end] != '-') continue;
    // Nine digits also fit a 32-bit long, so stol cannot throw for overflow.
    if (digits_end - prefix.size() > 9) continue;  // no process id has more digits
    const long pid = std::stol(name.substr(prefix.size(), digits_end - prefix.size()));
    // A process id reused by an unrelated live process keeps the leftover until that process ends
    // too.
    if (pid <= 0 || pid == current_process_id() || !process_is_gone(pid)) continue;
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so a link with a matching name is left alone.
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular || type_ec) continue;
    if (remove_file_if_exists(it->path())) ++removed;
  }
  return removed;
}

Status close_fd(Fd& fd, const std::filesystem::path& named) {
  if (int refused = watched(Step::close, named)) {
    // Closed even when the step is refused, so a simulated failure leaks no descriptor.
    fd.close();
    return os_error(refused);
  }
  if (fd.close() != 0) return os_error(errno);
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path directory = path.parent_path();
  if (directory.empty()) directory = ".";
  std::filesystem::path temporary;
  Fd fd;
  // Only a name clash is tried again, with a fresh random name, nine names at most; any other
  // failure returns at once.
  for (int attempt = 0; fd.get() < 0; ++attempt) {
    temporary = directory / path_from_utf8(temporary_name(path, current_process_id()));
    if (int refused = watched(Step::create, temporary)) return os_error(refused);
    bool exists = false;
    auto created = create_new_file(temporary, exists);
    if (created) {
      fd = std::move(*created);
    } else if (!exists || attempt == 8) {
      return created.error();
    }
  }
  Status done = write_fd(fd.get(), temporary, bytes);
  // Synced before the rename: otherwise a power cut can leave the new name on an empty file.
  if (done) done = sync_fd(fd.get(), temporary);
  // Closed before the rename, so an error that only the close reports still leaves the target
  // untouched.
  if (done) done = close_fd(fd, temporary);
  if (done) done = files::rename(temporary, path);
  if (!done) {
    fd.reset();  // Windows deletes no file that is open
    std::error_code ignored;
    // Bypasses the watcher and drops its own error, so the caller gets the first failure.
    std::filesystem::remove(temporary, ignored);
    return done;
  }
  // The rename is done and the new content is in place; syncing the directory only makes the new
  // name survive a power cut sooner, so its failure is no failure of the write.
  (void)sync_directory(directory);
  return {};
}

Status check_writable_directory(const std::filesystem::path& dir) {
  const std::filesystem::path probe =
      dir / path_from_utf8(".write-check-" + std::to_string(current_process_id()));
  bool exists = false;
  auto created = create_new_file(probe, exists);
  // One left by an earlier run of the same process id still shows that the folder takes files.
  if (!created && !exists) return created.error();
  if (created) created->reset();
  std::error_code ignored;
  // Also clears a probe left by an earlier run.
  std::filesystem::remove(probe, ignored);
  return {};
}

Result<bool> create_empty_file(const std::filesystem::path& path) {
  if (int refused = watched(Step::create, path)) return os_error(refused);
  bool exists = false;
  auto created = create_new_file(path, exists);
  if (!created) {
    if (exists) return false;
    return created.error();
  }
  // If the close fails, the error is returned but the new file stays.
  QEN_TRY(close_fd(*created, path));
  return true;
}

std::string temporary_prefix(const std::filesystem::path& target) {
  // The process id must follow directly, since the cleaner expects digits right after the prefix.
  return "." + path_to_utf8(target.filename()) + ".tmp-";
}

}  // namespace qen::files
