#include "base/result.hpp"

#include <gtest/gtest.h>

#include "platform/command.hpp"

namespace qen {
namespace {

TEST(Reply, AnswersExactlyOnceAndFallsBackWhenDropped) {
  std::vector<std::string> seen;
  {
    platform::Reply reply(
        [&](platform::CommandResult r) { seen.push_back(r.ok() ? r->dump() : r.error_text()); });
    auto copy = reply;
    copy.ok(Json(1));
    reply.error("late");
  }
  {
    platform::Reply dropped(
        [&](platform::CommandResult r) { seen.push_back(r.ok() ? r->dump() : r.error_text()); });
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "no reply"}));
}

Result<int> parsed_number(const std::string& text) {
  if (text.empty()) return fail("empty");
  return std::stoi(text);
}

Status check_positive(int n) {
  if (n <= 0) return fail("not positive");
  return {};
}

// Each step's error reaches the caller unchanged, and a good value flows on.
Result<int> doubled_positive(const std::string& text) {
  QEN_TRY_ASSIGN(const int n, parsed_number(text));
  QEN_TRY(check_positive(n));
  return 2 * n;
}

TEST(Result, PropagatesTheFirstErrorInOneToken) {
  EXPECT_EQ(doubled_positive("21").value(), 42);
  EXPECT_EQ(doubled_positive("").error_text(), "empty");
  EXPECT_EQ(doubled_positive("-3").error_text(), "not positive");
}

TEST(ResultDeathTest, ReadingTheWrongSideEndsTheProcessInEveryBuild) {
  const Result<int> failed = fail("disk full");
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed result: disk full");
  const Status good;
  EXPECT_DEATH((void)good.error(), "holds no error");
}

}  // namespace
}  // namespace qen
