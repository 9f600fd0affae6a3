// The sign-in listener on real loopback sockets with its real times: hostile or broken
// connections each get their answer (or none) and leave the listener serving, and a valid return
// afterwards is still delivered.

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>

#include "sign_in/listener.hpp"
#include "support/fake_toolkit.hpp"
#include "support/loopback.hpp"

namespace qen::sign_in {
namespace {

using namespace std::chrono_literals;

TEST(SignInListener, SurvivesBadConnectionsAndStillDeliversTheReturn) {
  test::FakeToolkit fake;
  test::LoopQueue loop;
  const ListenerServices services{fake, fake, loop, fake};
  ASSERT_TRUE(fake.create_window({"main", "QEN", {800, 600}, {400, 300}}));
  std::atomic<std::uint64_t> current{7};
  auto opened = LoopbackListener::open();
  ASSERT_TRUE(opened) << opened.error_text();
  const std::uint16_t port = opened->port();
  auto ended = std::async(std::launch::async, [&, listener = std::move(*opened)]() mutable {
    sign_in_listener(std::move(listener), 7, current, steady_clock(), ListenerTimes{}, services);
  });

  // A sender that stops half-way is judged, after the receive time-out, on what it sent.
  {
    SCOPED_TRACE("slow sender");
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(test::stall_after(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127"), not_found_answer());
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 4s) << "answered before the time-out";
  }
  {
    SCOPED_TRACE("request over 8 KiB");
    const std::string big = "GET /favicon.ico HTTP/1.1\r\nX-Pad: " + std::string(12 * 1024, 'a') + "\r\n\r\n";
    auto answer = test::exchange(port, big);
    ASSERT_TRUE(answer);
    // Closing with the rest of the request unread may reset the connection before the answer is
    // read; either way it is no acceptance.
    EXPECT_TRUE(answer->empty() || *answer == not_found_answer()) << *answer;
  }
  {
    SCOPED_TRACE("garbage bytes");
    std::string garbage("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\xff\xfe\x00\n\r\n\r\n", 19);
    EXPECT_EQ(test::exchange(port, garbage), not_found_answer());
  }
  {
    SCOPED_TRACE("closed at once");
    EXPECT_TRUE(test::connect_and_reset(port));
    EXPECT_TRUE(test::connect_and_reset(port));
  }
  EXPECT_EQ(loop.waiting(), 0u);
  EXPECT_TRUE(fake.events.empty());

  EXPECT_EQ(test::exchange(port, "GET /callback?to=auth&token=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            answer("200 OK", result_page(false, false)));
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(test::accepts_connections(port));
  ASSERT_TRUE(loop.run_one());
  ASSERT_EQ(fake.events.size(), 1u);
  EXPECT_EQ(json::write_compact(fake.events[0].payload), R"({"to":"auth","token":"abc","error":null})");
}

// With the real clock: a sender that drips a byte now and then, never letting any one read wait
// long, is judged when its budget for the whole request runs out, and others are served while it
// drips.
TEST(SignInListener, ADripFeedingSenderIsJudgedAtItsBudgetWhileOthersAreServed) {
  test::FakeToolkit fake;
  test::LoopQueue loop;
  const ListenerServices services{fake, fake, loop, fake};
  std::atomic<std::uint64_t> current{1};
  auto opened = LoopbackListener::open();
  ASSERT_TRUE(opened) << opened.error_text();
  const std::uint16_t port = opened->port();
  std::stop_source stop;
  auto ended = std::async(std::launch::async, [&, listener = std::move(*opened)]() mutable {
    sign_in_listener(std::move(listener), 1, current, steady_clock(), ListenerTimes{}, services,
                     stop.get_token());
  });

  test::HeldConnection drip(port);
  ASSERT_TRUE(drip.send("GET /favicon.ico?"));
  EXPECT_EQ(test::exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"), not_found_answer())
      << "served after the dripping one";
  // 40 drips of 500 ms: far longer than the budget, and no gap near it.
  int drips = 0;
  while (!drip.answered() && drips < 40) {
    ASSERT_TRUE(drip.send("a"));
    std::this_thread::sleep_for(500ms);
    ++drips;
  }
  EXPECT_LT(drips, 40) << "the drip was never judged";
  EXPECT_EQ(drip.read_to_end(), not_found_answer());

  stop.request_stop();
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(test::accepts_connections(port));
}

}  // namespace
}  // namespace qen::sign_in
