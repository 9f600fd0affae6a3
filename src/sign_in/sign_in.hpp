#pragma once
// Sign-in through the system browser: the area's service object, which owns the sign-in
// generation, and its command.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/result.hpp"
#include "platform/command_declaration.hpp"
#include "sign_in/listener.hpp"

namespace qen::sign_in {

class SignIn {
 public:
  explicit SignIn(const ListenerClock& clock = steady_clock(), ListenerTimes times = {});
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;
  // Supersedes every running listener and waits for them to end, since they use this object.
  ~SignIn();

  platform::CommandDeclarations commands();

  // Starts a listener on a thread of its own and asks `links` to open the start address with the
  // listener's return address. "invalid start", the system's text when the listener cannot be
  // opened, or the opener's text (the listener then runs all the same).
  Status sign_in_in_browser(const ListenerServices& services, platform::LinkOpener& links,
                            std::string_view start);

  std::uint64_t generation() const { return generation_.load(); }

 private:
  void listener_ended();

  const ListenerClock& clock_;
  const ListenerTimes times_;
  // Process-wide: each sign-in that starts a listener takes the next value, and a listener runs
  // only while the counter still holds its own.
  std::atomic<std::uint64_t> generation_{0};

  std::mutex running_mutex_;
  std::condition_variable running_changed_;
  int running_ = 0;  // listener threads not yet ended
};

}  // namespace qen::sign_in
