#pragma once
// Watches the file layer for as long as it lives: every step a writer takes, in order, with its
// paths relative to a root, and an optional refusal that makes one kind of step fail as a faulty
// disk would.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.hpp"

namespace qen::test {

class FileSteps {
 public:
  explicit FileSteps(std::filesystem::path root) : root_(std::move(root)) {
    watcher_ = [this](const files::Seen& seen) { return note(seen); };
    files::watch(&watcher_);
  }
  FileSteps(const FileSteps&) = delete;
  FileSteps& operator=(const FileSteps&) = delete;
  ~FileSteps() { files::watch(nullptr); }

  // Steps for which `refuse` gives an errno value fail with it (0 lets them run).
  void refuse(std::function<int(const files::Seen&)> refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(refuse);
  }

  // Each step as "<step> <path>" or "<step> <path> -> <to>". A temporary file's name is shown as
  // "<tmp>" so a test can state it.
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    steps_.clear();
  }

  // Whether `expected` occurs in the steps in this order (other steps may come between).
  bool in_order(const std::vector<std::string>& expected) const {
    const auto all = steps();
    auto at = all.begin();
    for (const std::string& step : expected) {
      at = std::find(at, all.end(), step);
      if (at == all.end()) return false;
      ++at;
    }
    return true;
  }
  std::string shown() const {
    std::string text;
    for (const auto& step : steps()) text += "  " + step + "\n";
    return text;
  }

 private:
  std::string name(const std::filesystem::path& path) const {
    if (path.empty()) return "";
    std::string relative = path.lexically_relative(root_).generic_string();
    if (relative.empty() || relative.starts_with("..")) relative = path.generic_string();
    const std::string file = path.filename().string();
    if (const auto at = file.find(".tmp-"); file.starts_with(".") && at != std::string::npos) {
      relative = relative.substr(0, relative.size() - file.size()) + "<tmp>";
    }
    return relative;
  }
  int note(const files::Seen& seen) {
    std::lock_guard lock(mutex_);
    std::string step = std::string(files::step_name(seen.step)) + " " + name(seen.path);
    if (!seen.to.empty()) step += " -> " + name(seen.to);
    steps_.push_back(step);
    return refuse_ ? refuse_(seen) : 0;
  }

  std::filesystem::path root_;
  files::Watcher watcher_;
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  std::function<int(const files::Seen&)> refuse_;
};

// Whether the file system under `dir` swaps two folders in one step (Windows never does).
inline bool can_exchange(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "swap-a");
  std::filesystem::create_directories(dir / "swap-b");
  const Result<bool> exchanged = files::exchange(dir / "swap-a", dir / "swap-b");
  std::filesystem::remove(dir / "swap-a");
  std::filesystem::remove(dir / "swap-b");
  return exchanged.ok() && *exchanged;
}

}  // namespace qen::test
