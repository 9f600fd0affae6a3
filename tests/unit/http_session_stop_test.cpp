// A session opened for a stop token is cancelled by the stop, whenever it comes, and a session that
// has gone is not touched by a later stop.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/http_client.hpp"
#include "support/fake_http.hpp"
#include "support/result_text.hpp"

namespace qen::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_stalled = "https://feed.example.org/stalled";
constexpr const char* k_fine = "https://feed.example.org/fine";

// Every test gets a fake client with one address that never answers by itself and one that answers
// 200 at once, plus its own stop source.
class SessionStop : public ::testing::Test {
 protected:
  SessionStop() {
    http_.stall(k_stalled);
    http_.answer(k_fine, 200, "ok");
  }
  test::FakeHttpClient http_;
  std::stop_source stop_;
};

TEST_F(SessionStop, EndsAStalledRequestAtOnce) {
  auto session = http_.open_session_for(stop_.get_token());
  // The request blocks until the stop comes, so it runs on a second thread while the test's thread
  // requests the stop.
  auto got = std::async(std::launch::async, [&] { return session->get(k_stalled, {}); });
  // Waits up to 2000 times 5 ms, about 10 seconds, until the request has reached the client; an
  // earlier stop would test a refused request instead of a stalled one.
  for (int i = 0; i < 2000 && http_.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(http_.requests().size(), 1u);
  EXPECT_EQ(got.wait_for(0ms), std::future_status::timeout);
  stop_.request_stop();
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  auto response = got.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(qen::test::error_text(response), k_http_cancelled);
  // The cancellation stays with the session: even the address that would answer is refused
  // afterwards.
  EXPECT_EQ(qen::test::error_text(session->get(k_fine, {})), k_http_cancelled)
      << "a stopped session asks again";
}

TEST_F(SessionStop, AStopBeforeTheSessionRefusesItsFirstRequest) {
  stop_.request_stop();
  auto session = http_.open_session_for(stop_.get_token());
  EXPECT_EQ(qen::test::error_text(session->get(k_fine, {})), k_http_cancelled);
  // The refusal happens before the client records a request, so nothing was asked.
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(SessionStop, WithoutAStopItIsAnOrdinarySessionAndAGoneOneIsLeftAlone) {
  {
    auto session = http_.open_session_for(stop_.get_token());
    auto response = session->get(k_fine, {});
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(response->body, "ok");
  }
  stop_.request_stop();  // the session's callback went with it
  // The session was destroyed at the end of the block, yet the count is still 1, so it tells
  // sessions opened, not sessions alive.
  EXPECT_EQ(http_.sessions(), 1);
}

}  // namespace
}  // namespace qen::platform
