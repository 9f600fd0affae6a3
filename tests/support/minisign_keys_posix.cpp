// Keys and signatures by the real minisign program, so the verifier is checked against the tool
// that signs releases, not against a second reading of its format.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "support/minisign_keys.hpp"

namespace qen::test {

namespace {

// Runs a program with arguments (no shell), its output discarded; its exit status, or -1.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

MinisignKey::MinisignKey() {
  if (run_program(
          {"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", secret_key_path().string()}) != 0)
    throw std::runtime_error("minisign -G failed");
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
  const auto signature = dir_ / "last.minisig";
  std::vector<std::string> argv{"minisign", "-S",           "-s", secret_key_path().string(),
                                "-m",       file.string(),  "-x", signature.string(),
                                "-t",       trusted_comment};
  if (legacy) argv.emplace_back("-l");
  if (run_program(argv) != 0) throw std::runtime_error("minisign -S failed");
  return dir_.read("last.minisig");
}

}  // namespace qen::test
