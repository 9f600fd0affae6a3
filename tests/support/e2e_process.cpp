/*
 * Forks and supervises child processes with plain POSIX calls. Process::start returns at once with
 * an owner for the child, while run_command blocks, collects stdout and spends one deadline on
 * both the reading and the exit. A Process keeps its state in pid_ and status_: running() asks the
 * kernel and stores the status when it sees the end, and wait() and stop() build on that, so the
 * leader is reaped only once. read_line takes a bare descriptor and can be used with either.
 */
#include "e2e_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qen::e2e {

namespace {

// The pointers lead into `items`, which must stay alive and unchanged until execve. The closing
// null is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Ends the group held so far; overwriting pid_ first would leave it running with no owner.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Process::~Process() { stop(); }

Process Process::start(const std::vector<std::string>& argv, const Environment& env,
                       const std::optional<std::filesystem::path>& log, int keep_fd) {
  std::vector<std::string> args = argv;
  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  auto c_args = c_strings(args);
  auto c_vars = c_strings(vars);
  int log_fd = -1;
  if (log) {
    log_fd = ::open(log->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("cannot open " + log->string());
  }
  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Standard input becomes /dev/null, so the child cannot wait on or consume the test's own
    // input.
    int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, 1);
      ::dup2(log_fd, 2);
    }
    // Clears close-on-exec, without which a descriptor from pipe2 with O_CLOEXEC would vanish at
    // execve. If execve itself fails, the caller sees no error from start, only an exit status of
    // 127.
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execve(c_args[0], c_args.data(), c_vars.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // either side may win the race; both set the same group
  if (log_fd >= 0) ::close(log_fd);
  Process p;
  p.pid_ = pid;
  return p;
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
void Process::reap(int status) { status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

bool Process::running() {
  // A stored status means the child is already reaped, so waitpid must not be asked about that pid
  // again.
  if (pid_ < 0 || status_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  return r == 0;
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  // running() comes before the clock, so a limit of 0 still picks up a child that has ended.
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Process::stop() {
  if (pid_ < 0) return;
  // The group may outlive its leader (the engine's helpers), so it is signalled in any case.
  ::kill(-pid_, SIGTERM);
  if (!wait(std::chrono::seconds(5))) {
    ::kill(-pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  ::kill(-pid_, SIGKILL);
  // Makes a second stop() do nothing and keeps the old number from being signalled again. status_
  // stays, so wait() still returns it afterwards.
  pid_ = -1;
}

Output run_command(const std::vector<std::string>& argv, const Environment& env,
                   std::chrono::milliseconds limit) {
  int fds[2];
  // Only stdout goes into the pipe; stderr stays that of the test.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  auto c_args = c_strings(args);
  auto c_vars = c_strings(vars);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], 1);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
    }
    ::execve(c_args[0], c_args.data(), c_vars.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Output result;
  auto end = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // poll takes a negative timeout as endless, so the loop must leave before passing one.
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // Zero is end of file, which comes once every holder of the write end has closed it, helpers
    // of the command included.
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  pid_t r = 0;
  // waitpid runs before the time check, so a command that has already exited still gives its real
  // status when reading used up the deadline.
  while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Still running: the whole group is killed and the leader reaped. The status is -1, and the
  // output read so far is returned.
  if (r != pid) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    result.status = -1;
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char c;
    // One byte at a time, so nothing after the newline is taken from the descriptor. A last line
    // without a newline is dropped and gives nullopt.
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace qen::e2e
