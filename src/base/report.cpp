#include "base/report.hpp"

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qen {

// One write of the whole line, from a buffer of the caller's own: lines from several threads do not
// interleave within a line, as they can through the stream objects and stdio, which may split one
// line into several writes.
void report_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  const char* at = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
#ifdef _WIN32
    const int n = _write(2, at, static_cast<unsigned>(left));
#else
    const ssize_t n = ::write(STDERR_FILENO, at, left);
#endif
    if (n < 0 && errno == EINTR) continue;
    // Nowhere left to tell of a failure to tell.
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

void report_problem(std::string_view text) {
  std::string line = "qen: ";
  line.append(text);
  report_line(line);
}

}  // namespace qen
