#include "updates/updates.hpp"

#include <gtest/gtest.h>

#include "support/fake_toolkit.hpp"
#include "support/minisign_keys.hpp"

namespace qen::updates {
namespace {

TEST(UpdatesService, AKeyItCannotReadTurnsTheCheckOffWithOneLine) {
  test::MinisignKey key;
  for (const std::string& bad : {std::string(), std::string("not base64"), key.public_key_file(),
                                 key.public_key_base64().substr(0, 100)}) {
    test::FakeToolkit fake;
    Updates updates(bad);
    ::testing::internal::CaptureStderr();
    updates.start_update_check(fake.task_services());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fake.delayed_tasks.empty()) << bad;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("update check is off"), std::string::npos) << err;
  }
}

TEST(UpdatesService, WithTheKeyItAsksTheCurrentServersFeedThroughTheToolkitsClient) {
  test::MinisignKey key;
  test::FakeToolkit fake;
  test::write_file(fake.roaming_dir() / "server.json", R"({"url":"https://docs.example"})");
  fake.fake_http.answer("https://docs.example/api/desktop/update.json", 200, R"({"version":"1.0.0"})");
  Updates updates(key.public_key_base64());
  ::testing::internal::CaptureStderr();
  updates.start_update_check(fake.task_services());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(fake.delayed_tasks.size(), 1u);
  EXPECT_EQ(fake.delayed_tasks[0].delay, std::chrono::seconds(10));
  fake.spawn(fake.delayed_tasks[0].task);
  fake.run_tasks();
  EXPECT_EQ(fake.fake_http.requests(),
            std::vector<std::string>{"https://docs.example/api/desktop/update.json"});
  EXPECT_TRUE(fake.message_boxes.empty());
  ASSERT_EQ(fake.delayed_tasks.size(), 2u);
  EXPECT_EQ(fake.delayed_tasks[1].delay, std::chrono::hours(6));
}

}  // namespace
}  // namespace qen::updates
