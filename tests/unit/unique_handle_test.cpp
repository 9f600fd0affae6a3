/*
 * Checks who closes a handle, and when, through a close function that writes into one global list.
 * The fixture empties the list before each test, and the final comparison follows an inner block,
 * so that the destructors have run by then.
 */
#include "base/unique_handle.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qen {
namespace {

// Records every close, so a handle closed twice or never shows.
std::vector<int> g_closed;

struct CountingTraits {
  using Handle = int;
  static constexpr int none = -1;
  static int close(int handle) {
    g_closed.push_back(handle);
    // Handle 13 reports a failure but is still recorded, so a repeated close would show.
    return handle == 13 ? -1 : 0;
  }
};
using Owned = UniqueHandle<CountingTraits>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueHandleTest, EachHandleIsClosedExactlyOnceByItsLastOwner) {
  {
    Owned a(3);
    Owned b(std::move(a));
    EXPECT_EQ(a.get(), -1);
    Owned c(4);
    c = std::move(b);  // 4 goes now, 3 moves on
    EXPECT_EQ(g_closed, (std::vector<int>{4}));
    // Moving an object onto itself must neither close nor lose handle 3.
    auto& same = c;
    c = std::move(same);
    EXPECT_EQ(c.get(), 3);
    Owned empty;
  }
  EXPECT_EQ(g_closed, (std::vector<int>{4, 3}));
}

TEST_F(UniqueHandleTest, ReleaseGivesUpAndCloseReportsWithoutASecondClose) {
  {
    Owned kept(5);
    EXPECT_EQ(kept.release(), 5);
    Owned failing(13);
    EXPECT_EQ(failing.close(), -1);
    EXPECT_EQ(failing.get(), -1);
    Owned reset(6);
    reset.reset(7);
  }
  // 5 is missing because it was released; 7 is closed by the destructor.
  EXPECT_EQ(g_closed, (std::vector<int>{13, 6, 7}));
}

}  // namespace
}  // namespace qen
