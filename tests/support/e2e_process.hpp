#pragma once
// Child processes of an end-to-end test: each runs in a process group of its own, so that the
// helpers it starts (the engine's web and network processes, a bus's activated services) end with
// it when the test tears down.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qen::e2e {

using Environment = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// The failure guard of every wait: long enough for a loaded machine, never a timing assertion.
inline constexpr std::chrono::seconds k_deadline{30};

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  // Starts argv[0] (a path) with exactly `env`; stdout and stderr go to `log` (appended) when it
  // is given. `keep_fd` stays open in the child (for -displayfd and --print-address).
  static Process start(const std::vector<std::string>& argv, const Environment& env,
                       const std::optional<std::filesystem::path>& log = std::nullopt, int keep_fd = -1);

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (or 128 + signal) once the process has ended, nullopt at the deadline.
  std::optional<int> wait(std::chrono::milliseconds limit = k_deadline);
  // SIGTERM to the whole group, then SIGKILL if it lingers; reaps the leader.
  void stop();

 private:
  void reap(int status);
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end with the given environment; its stdout, and the exit status.
struct Output {
  int status = -1;
  std::string out;
};
Output run_command(const std::vector<std::string>& argv, const Environment& env,
                   std::chrono::milliseconds limit = k_deadline);

// Reads one line from `fd` (without its newline), nullopt at the deadline or end of file.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit = k_deadline);

}  // namespace qen::e2e
