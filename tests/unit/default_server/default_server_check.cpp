// Built once per default-server setting (see tests/CMakeLists.txt), since the setting is compiled in.
#include <gtest/gtest.h>

#include "server/server_setting.hpp"

namespace qen::server {
namespace {

TEST(DefaultServerOrigin, FollowsTheBuildSetting) {
  EXPECT_EQ(default_server_origin(), QEN_EXPECTED_DEFAULT_ORIGIN);
  EXPECT_EQ(current_server_origin(Result<std::filesystem::path>(fail("no data directory"))),
            QEN_EXPECTED_DEFAULT_ORIGIN);
}

}  // namespace
}  // namespace qen::server
