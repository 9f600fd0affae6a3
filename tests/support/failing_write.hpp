#pragma once
// Makes the next safe write of a file fail, for as long as it lives, the way the system at hand
// lets a test do it under any user (root ignores file modes):
//   POSIX (failing_write_posix.cpp): a file-size limit smaller than the new content; the kernel
//          then refuses the write with EFBIG (SIGXFSZ ignored meanwhile).
//   Windows (failing_write_win32.cpp): there is no file-size limit; the target is held open by a
//          handle that does not share deletion, so replacing it fails after the write.

#include <filesystem>
#include <memory>

namespace qen::test {

class FailingWrite {
 public:
  explicit FailingWrite(const std::filesystem::path& target);
  FailingWrite(const FailingWrite&) = delete;
  FailingWrite& operator=(const FailingWrite&) = delete;
  ~FailingWrite();
  // Whether the failure is in place.
  bool armed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::test
