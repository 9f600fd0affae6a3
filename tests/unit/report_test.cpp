#include "base/report.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qen {
namespace {

TEST(Report, WritesTheProblemAfterTheProgramsNameOrTheLineAsItIs) {
  testing::internal::CaptureStderr();
  report_problem("cannot keep the zoom in /x: disk full");
  report_problem("");
  report_line("error while running QEN: no display");
  report_line("qen: Unknown option --x\nTry 'qen --help' for more information.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qen: cannot keep the zoom in /x: disk full\n"
            "qen: \n"
            "error while running QEN: no display\n"
            "qen: Unknown option --x\nTry 'qen --help' for more information.\n");
}

// A problem reported from several threads at once arrives as whole lines, never one line's start
// with another's end: each goes out in one write.
TEST(Report, LinesFromManyThreadsArriveWhole) {
  constexpr int k_threads = 8, k_lines = 200;
  const auto line = [](int thread, int n) {
    return "thread " + std::to_string(thread) + " line " + std::to_string(n) + " " + std::string(400, 'x');
  };
  testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([t, &line] {
        for (int n = 0; n < k_lines; ++n) report_problem(line(t, n));
      });
    }
  }
  std::istringstream captured(testing::internal::GetCapturedStderr());
  std::set<std::string> seen;
  for (std::string got; std::getline(captured, got);) seen.insert(got);
  std::set<std::string> expected;
  for (int t = 0; t < k_threads; ++t) {
    for (int n = 0; n < k_lines; ++n) expected.insert("qen: " + line(t, n));
  }
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_TRUE(seen == expected);
}

}  // namespace
}  // namespace qen
