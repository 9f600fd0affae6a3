#pragma once
// Sign-in through the system browser: the area's service object, which owns the sign-in
// generation, and its command.

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/result.hpp"
#include "platform/command_declaration.hpp"
#include "platform/task_end.hpp"
#include "sign_in/listener.hpp"

namespace qen::sign_in {

class SignIn {
 public:
  // A stop request on `shutdown` ends the running listener at once.
  explicit SignIn(std::stop_token shutdown = {}, const ListenerClock& clock = steady_clock(),
                  ListenerTimes times = {});
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;
  // Stops the running listener and waits for it to end, since it uses this object.
  ~SignIn();

  platform::CommandDeclarations commands();

  // Starts a listener as a long wait of `services.tasks` and asks `links` to open the start
  // address with the listener's return address; the listener it supersedes is stopped and waited
  // for first (it ends at once). "invalid start", the system's text when the listener cannot be
  // opened or started, or the opener's text (the listener then runs all the same).
  Status sign_in_in_browser(const ListenerServices& services, platform::LinkOpener& links,
                            std::string_view start);

  std::uint64_t generation() const { return generation_.load(); }

 private:
  struct Running {
    std::stop_source stop;
    platform::TaskEnd end;
  };
  void stop_running();

  const std::stop_token shutdown_;
  const ListenerClock& clock_;
  const ListenerTimes times_;
  // This service's own: each sign-in that starts a listener takes the next value, and a listener
  // runs only while the counter still holds its own.
  std::atomic<std::uint64_t> generation_{0};

  // The newest listener's task. Touched by the command, on the thread that delivers calls, and
  // by the destructor.
  std::optional<Running> running_;
};

}  // namespace qen::sign_in
