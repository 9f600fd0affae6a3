#pragma once
// Watches the file layer for as long as it lives: every step a writer takes, in order, with its
// paths relative to a root, and an optional refusal that makes one kind of step fail as a faulty
// disk would.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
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
  // Every rename or exchange that put a name in place (not one that moves a folder aside under a
  // hidden name or as old/) while a file it carries had not been flushed since it was last
  // written: "<path> at <step>". A file counts as flushed by a sync of itself or of a folder above
  // it (a flush of a whole generation or file system at once), whatever else happened between.
  std::vector<std::string> unflushed_renames() const {
    std::lock_guard lock(mutex_);
    return unflushed_;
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
  static bool under(const std::filesystem::path& path, const std::filesystem::path& dir) {
    auto relative = path.lexically_relative(dir);
    return !relative.empty() && *relative.begin() != "..";
  }
  void check_flushed(const files::Seen& seen, const std::string& step) {
    namespace fs = std::filesystem;
    const std::string target = seen.to.filename().string();
    if (target.starts_with(".") || target == "old") return;
    std::vector<fs::path> carried;
    std::error_code ec;
    if (fs::is_directory(seen.path, ec)) {
      for (fs::recursive_directory_iterator it(seen.path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) carried.push_back(it->path());
      }
    } else {
      carried.push_back(seen.path);
    }
    for (const fs::path& file : carried) {
      const bool flushed = std::any_of(flushed_.begin(), flushed_.end(), [&](const fs::path& done) {
        return done == file || under(file, done);
      });
      if (!flushed) unflushed_.push_back(name(file) + " at " + step);
    }
  }
  int note(const files::Seen& seen) {
    std::lock_guard lock(mutex_);
    // An exchange shown to the watcher may still not happen (Windows never swaps; some file systems
    // refuse): it moves what was flushed only once the next step shows that it did, that is unless
    // the next step renames its second name away (the two renames taken instead).
    if (pending_exchange_) {
      const files::Seen exchange = *pending_exchange_;
      pending_exchange_.reset();
      if (!(seen.step == files::Step::rename && seen.path == exchange.to)) move_flushed(exchange);
    }
    const int refused = refuse_ ? refuse_(seen) : 0;
    std::string step = std::string(files::step_name(seen.step)) + " " + name(seen.path);
    if (!seen.to.empty()) step += " -> " + name(seen.to);
    steps_.push_back(step);
    if (seen.step == files::Step::create || seen.step == files::Step::write) {
      std::erase(flushed_, seen.path);
    } else if (seen.step == files::Step::sync ||
               seen.step == files::Step::sync_tree) {  // a tree: all below it
      flushed_.push_back(seen.path);
    } else if (seen.step == files::Step::rename || seen.step == files::Step::exchange) {
      check_flushed(seen, step);
      if (refused == 0) {
        if (seen.step == files::Step::exchange) {
          pending_exchange_ = seen;
        } else {
          move_flushed(seen);
        }
      }
    }
    return refused;
  }
  // What was flushed keeps its state under its new name (both ways for an exchange).
  void move_flushed(const files::Seen& seen) {
    const auto moved = [](const std::filesystem::path& p, const std::filesystem::path& from,
                          const std::filesystem::path& to) {
      return p == from ? to : to / p.lexically_relative(from);
    };
    for (auto& done : flushed_) {
      if (done == seen.path || under(done, seen.path)) {
        done = moved(done, seen.path, seen.to);
      } else if (seen.step == files::Step::exchange && (done == seen.to || under(done, seen.to))) {
        done = moved(done, seen.to, seen.path);
      }
    }
  }

  std::filesystem::path root_;
  files::Watcher watcher_;
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  std::vector<std::filesystem::path> flushed_;
  std::vector<std::string> unflushed_;
  std::function<int(const files::Seen&)> refuse_;
  std::optional<files::Seen> pending_exchange_;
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
