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

}  // namespace
}  // namespace qen
