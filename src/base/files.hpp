#pragma once
// Whole-file reading and safe writing. Every failure carries the operating system's own error text,
// unchanged, so callers can pass it on as it is.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_handle.hpp"

namespace qen::files {

// Closes a file descriptor (close, or _close on Windows) and returns what that returned.
int close_descriptor(int fd);
struct FdTraits {
  using Handle = int;
  static constexpr int none = -1;
  static int close(int fd) { return close_descriptor(fd); }
};
// An owned file descriptor (-1 for none), closed when it goes; close() returns 0 or -1 with errno.
using Fd = UniqueHandle<FdTraits>;

// The operating system's text for an errno value, as strerror gives it, but safe on any thread
// (strerror may share one buffer between threads).
std::string os_error_text(int errnum);
// That text as an error of kind system.
Error os_error(int errnum);

// Paths from and to UTF-8 text, the one place where names from pages and files meet the file
// system. On Windows a path holds UTF-16 and its narrow constructor reads the ANSI code page, not
// UTF-8 (even with the UTF-8 code page set), so text must not be turned into a path any other way.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// The system's text for a Win32 error code (FormatMessageW), in UTF-8, without its line end. The
// Windows half of this file reports its failures with these.
std::string windows_error_text(unsigned long code);
// That text as an error of kind system, for a code or for GetLastError() now.
Error windows_error(unsigned long code);
Error last_windows_error();
#endif

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Every step below that changes the disk, or makes a change durable, is shown to the watcher
// first, so a test can check the order a writer keeps (write, sync, rename, sync of the folder) and
// make one step fail as a faulty disk would. Nothing watches outside tests.
enum class Step {
  create,
  write,
  sync,
  chmod,
  close,
  rename,
  exchange,
  sync_dir,
  unlink,
  mkdir,
  remove_tree,
  sync_tree
};
struct Seen {
  Step step;
  std::filesystem::path path;
  std::filesystem::path to;  // the second name of a rename or an exchange
};
// Returns 0 to let the step run, or an errno value that the step then fails with, undone.
using Watcher = std::function<int(const Seen&)>;
// Process-wide; the watcher must be thread-safe and outlive its use. nullptr stops watching.
void watch(const Watcher* watcher);
std::string_view step_name(Step step);

// Writes all of `bytes` to `fd` (the file `named`), in pieces of at most 1 MiB.
Status write_fd(int fd, const std::filesystem::path& named, std::string_view bytes);
// Flushes the open file `fd` (the file `named`) to the disk.
Status sync_fd(int fd, const std::filesystem::path& named);
// Sets the permission bits of the open file `fd` (the file `named`).
Status chmod_fd(int fd, const std::filesystem::path& named, mode_t mode);
// Closes `fd` (the file `named`) and reports what the close reported.
Status close_fd(Fd& fd, const std::filesystem::path& named);
// Flushes a file's content, opened by name (the body of a finished download, say).
Status sync_file(const std::filesystem::path& path);
// Flushes a directory, so the names made or removed in it survive a power cut.
Status sync_directory(const std::filesystem::path& path);
// Renames, replacing a file or an empty directory at `to`.
Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two names in one step (renameat2 with RENAME_EXCHANGE): false when the file system cannot
// (EINVAL, ENOSYS: not every file system has it), so the caller can take another way.
Result<bool> exchange(const std::filesystem::path& a, const std::filesystem::path& b);
// Removes a file or a directory with everything in it, links never followed; a missing one counts
// as removed. Stops at the first failure.
Status remove_tree(const std::filesystem::path& path);
// The last step of removing something that has to stay removed: syncs the folder it was in.
void sync_parent(const std::filesystem::path& path);

// The temporary file names of write_file_atomic for `target` begin with this prefix; the writer's
// process id and "-" follow it, so the file of a writer that died can be told from a live one's.
std::string temporary_prefix(const std::filesystem::path& target);
// Removes from `dir` the regular files named `<prefix><pid>-<anything>` whose process `pid` is
// gone, and nothing else: no other program's file, no file of a writer that still runs (this
// process's own included). Errors are ignored; the number removed is returned.
int remove_files_of_dead_writers(const std::filesystem::path& dir, std::string_view prefix);

// Replaces `path` with `bytes` so that the target always holds either its old content or all of
// the new: a temporary file in the same directory is written, synced and renamed over it. On any
// failure the temporary file is removed and the target is left as it was.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Makes an empty file at `path` in one step that no other writer can share: false (and nothing
// changed) when something, a dangling link included, already has the name.
Result<bool> create_empty_file(const std::filesystem::path& path);

// Removes a file and syncs its folder; a file that is not there counts as removed.
Status remove_file_if_exists(const std::filesystem::path& path);

// Whether a new file can be made in `dir` now: one is made there and removed again. The system's
// text when not (a folder that is missing, not a folder, read-only, full).
Status check_writable_directory(const std::filesystem::path& dir);

// Creates a directory and any missing parents, each synced into its parent; an existing directory
// is fine.
Status create_directories(const std::filesystem::path& path);

// The same without a flush, for the folders of a tree that a TreeFlush makes durable as a whole.
Status make_directories(const std::filesystem::path& path);
// Creates or truncates `path` and writes `bytes` to it, with no flush: for a file of such a tree.
Status write_unflushed(const std::filesystem::path& path, std::string_view bytes);

// Makes a whole tree of new files and folders durable with one flush after its last write, where a
// flush per file would cost one disk cache flush each (1,000 small files: 0.6 to 4 s against 0.1 to
// 0.2 s for one flush on ext4). Begun before the first file of the tree is written. On Linux the
// flush is a syncfs of the tree's file system, and the descriptor opened at the beginning makes it
// report a write-back error of any file written since, the kernel's own early write-back included;
// on Windows every file of the tree is flushed in turn (NTFS journals the names).
class TreeFlush {
 public:
  static Result<TreeFlush> begin(const std::filesystem::path& dir);
  // Returns once every file and folder below the tree's folder is on the disk.
  Status finish();

 private:
  TreeFlush(std::filesystem::path dir, Fd fd) : dir_(std::move(dir)), fd_(std::move(fd)) {}
  std::filesystem::path dir_;
  Fd fd_;
};

}  // namespace qen::files
