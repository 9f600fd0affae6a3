#pragma once
// What both system halves of base/files share: the watcher seam and the temporary names.

#include <filesystem>
#include <string>

#include "base/files.hpp"

namespace qen::files {

// 0 to go on, or the errno value a watching test wants the step to fail with.
int watched(Step step, const std::filesystem::path& path, const std::filesystem::path& to = {});

// A name that no other writer picks (several tasks may write files in one directory at once) and
// that names its writer's process `pid`, so a leftover can be told from a file being written.
std::string temporary_name(const std::filesystem::path& target, long pid);

// What the shared half builds on, one per system. A directory by name, links followed.
bool is_a_directory(const std::filesystem::path& path);
// Makes one directory whose parent exists; one that is a directory already counts as made.
Status make_directory(const std::filesystem::path& path);
// Creates the file `path` for writing, refused when the name exists (`exists` is then set), not
// inherited by programs started later.
Result<Fd> create_new_file(const std::filesystem::path& path, bool& exists);
// Creates or truncates the file `path` for writing, not inherited by programs started later.
Result<Fd> open_for_writing(const std::filesystem::path& path);
long current_process_id();
// True only when the system says that no process `pid` exists (not when it may not be asked).
bool process_is_gone(long pid);

}  // namespace qen::files
