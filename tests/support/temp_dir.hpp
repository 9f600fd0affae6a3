#pragma once
// A fresh directory for one test, removed with everything in it when the test ends.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qen::test {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // Windows has no mkdtemp; a random name made with create_directory, which fails on a taken one.
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / ("qen-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
      if (attempt == 16) throw std::runtime_error("cannot make a test directory");
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "qen-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes a file directly, bypassing the code under test.
  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test file");
  }
  std::string read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::string bytes;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
      bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    return bytes;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qen::test
