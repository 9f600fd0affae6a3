/*
 * Keeps the target open for the object's lifetime, sharing it for reading only.
 */
#include <windows.h>

#include "support/failing_write.hpp"

namespace qen::test {

struct FailingWrite::State {
  HANDLE held = INVALID_HANDLE_VALUE;
};

FailingWrite::FailingWrite(const std::filesystem::path& target) : state_(std::make_unique<State>()) {
  // The target must already exist: OPEN_EXISTING creates nothing, and without a file armed() is
  // false.
  state_->held = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
}

FailingWrite::~FailingWrite() {
  if (state_->held != INVALID_HANDLE_VALUE) ::CloseHandle(state_->held);
}

bool FailingWrite::armed() const { return state_->held != INVALID_HANDLE_VALUE; }

}  // namespace qen::test
