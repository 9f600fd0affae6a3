#pragma once
// What the system halves of the document store give its portable part.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace qen::documents {

// Writes `bytes` to a new file `partial` (a leftover of that name removed first, never written
// through), flushes it and marks it read-only.
Status write_read_only(const std::filesystem::path& partial, std::string_view bytes);

// Whether anything, a dangling link included, has the name `path`.
bool exists_at(const std::filesystem::path& path);

}  // namespace qen::documents
