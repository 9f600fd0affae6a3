#pragma once
// Makes a file or a folder look last written `age` ago. std::filesystem::last_write_time cannot
// set a folder's time on Windows (libstdc++ opens it as a file there), so each system has a half.

#include <chrono>
#include <filesystem>

namespace qen::test {

// Throws std::runtime_error when the time cannot be set.
void make_older(const std::filesystem::path& path, std::chrono::seconds age);

}  // namespace qen::test
