#include "platform/command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qen::platform {
namespace {

// A task's handler may answer from its worker while a timer or the loop answers the same call:
// copies of one reply sent from many threads at once give the page exactly one answer. Under
// ThreadSanitizer this also checks that a reply's state is only ever touched under its lock.
TEST(Reply, AnswersOnceWhenManyThreadsSendAtOnce) {
  constexpr int k_threads = 8;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> answers{0};
    std::atomic<int> answered_with{-1};
    {
      Reply reply([&](CommandResult r) {
        ++answers;
        answered_with = r.ok() && r->is_number_integer() ? r->get<int>() : -2;
      });
      std::vector<std::thread> senders;
      for (int i = 0; i < k_threads; ++i) {
        senders.emplace_back([reply, i] {
          if (i % 2 == 0) {
            reply.ok(Json(i));
          } else {
            reply.error("late");
          }
          EXPECT_TRUE(reply.sent());
        });
      }
      for (auto& sender : senders) sender.join();
    }
    EXPECT_EQ(answers.load(), 1) << "round " << round;
    EXPECT_NE(answered_with.load(), -1) << "round " << round;
  }
}

}  // namespace
}  // namespace qen::platform
