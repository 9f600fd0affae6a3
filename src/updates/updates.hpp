#pragma once
// The updates area's service object: starts the update check with updaters that use the built-in
// public key and replace the running program file.

#include <string>

#include "platform/toolkit.hpp"
#include "updates/update_check.hpp"

namespace qen::updates {

class Updates {
 public:
  explicit Updates(std::string public_key) : public_key_(std::move(public_key)) {}
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // Starts the task, not waiting for it. A public key that cannot be read turns the check off
  // with one line on the error output.
  void start_update_check(const platform::TaskServices& services, UpdateCheckSettings settings = {}) const;

 private:
  const std::string public_key_;
};

}  // namespace qen::updates
