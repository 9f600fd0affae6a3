#pragma once
// The names in a folder, sorted, as UTF-8: what a test compares a folder's content with.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace qen::test {

inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(files::path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qen::test
