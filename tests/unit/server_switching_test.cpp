#include "server/server_switching.hpp"
#include "support/result_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "server/server_commands.hpp"
#include "server/server_setting.hpp"
#include "shell/dispatcher.hpp"
#include "support/failing_write.hpp"
#include "support/fake_toolkit.hpp"

namespace qen::server {
namespace {

class ServerSwitching : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main view the commands are called from, showing the setup page.
    ASSERT_TRUE(fake.create_window({"main", "QEN", {1280, 840}, {400, 560}}));
    platform::ViewOptions view;
    view.label = "main";
    view.url = "qen://localhost/index.html";
    ASSERT_TRUE(test::create_view_now(fake, "main", view));
  }

  std::filesystem::path server_file() const { return fake.roaming_dir() / "server.json"; }
  std::optional<std::string> stored() const { return test::read_file(server_file()); }
  std::vector<std::string> patterns() {
    std::vector<std::string> all;
    for (const auto& set : fake.permissions().sets()) {
      all.insert(all.end(), set.remote_patterns.begin(), set.remote_patterns.end());
    }
    return all;
  }
  std::string main_url() { return fake.view_url("main").value_or(std::string("<none>")); }

  test::FakeToolkit fake;
  ServerAccess access;
};

TEST_F(ServerSwitching, SetServerStoresTheOriginAndSwitchesTheView) {
  ASSERT_TRUE(set_server(fake, access, "main", "  docs.example.org/start?x=1 "));
  EXPECT_EQ(stored(), R"({"url":"https://docs.example.org"})");
  EXPECT_EQ(main_url(), "https://docs.example.org/");
  EXPECT_EQ(patterns(), std::vector<std::string>{"https://docs.example.org/*"});
  // Granted before the navigation, so the first page already has its permissions.
  ASSERT_EQ(fake.navigations.size(), 1u);
  EXPECT_EQ(fake.navigations[0].patterns_at_start, std::vector<std::string>{"https://docs.example.org/*"});

  // The server left keeps no rights from the moment the new one is granted, before the view
  // leaves its page.
  ASSERT_TRUE(set_server(fake, access, "main", "http://localhost:8080/app"));
  EXPECT_EQ(stored(), R"({"url":"http://localhost:8080"})") << "the file is replaced, not appended to";
  EXPECT_EQ(main_url(), "http://localhost:8080/");
  EXPECT_EQ(patterns(), std::vector<std::string>{"http://localhost:8080/*"});
  ASSERT_EQ(fake.navigations.size(), 2u);
  EXPECT_EQ(fake.navigations[1].patterns_at_start, std::vector<std::string>{"http://localhost:8080/*"});
  EXPECT_EQ(server_info(fake)["origin"], "http://localhost:8080");

  // Back to the first server: it is granted again.
  ASSERT_TRUE(set_server(fake, access, "main", "docs.example.org"));
  EXPECT_EQ(patterns(), std::vector<std::string>{"https://docs.example.org/*"});
  const auto sets = fake.permissions().sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].identifier, "client-2") << "a new set, numbered on";
}

TEST_F(ServerSwitching, RejectedAddressesChangeNothing) {
  test::write_file(server_file(), R"({"url":"https://docs.example.org"})");
  const struct {
    const char* typed;
    const char* error;
  } cases[] = {
      {"http://docs.example.org", "insecure"},
      {"ftp://docs.example.org", "insecure"},
      {"file:///etc/passwd", "insecure"},
      {"http://127.0.0.2", "insecure"},
      {"", "invalid"},
      {" \t\n ", "invalid"},
      {"docs.example.org:abc", "invalid"},
  };
  for (const auto& c : cases) {
    auto status = set_server(fake, access, "main", c.typed);
    ASSERT_FALSE(status) << c.typed;
    EXPECT_EQ(qen::test::error_text(status), c.error) << c.typed;
  }
  EXPECT_EQ(stored(), R"({"url":"https://docs.example.org"})");
  EXPECT_TRUE(fake.navigations.empty());
  EXPECT_TRUE(fake.permissions().sets().empty());
}

TEST_F(ServerSwitching, TheDefaultServerDeletesTheFile) {
  std::string shouted = default_server_origin() + "/start/?x=1";
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  for (const std::string& typed :
       {default_server_origin(), shouted, "  " + default_server_origin() + "/  "}) {
    test::write_file(server_file(), R"({"url":"https://docs.example.org"})");
    ASSERT_TRUE(set_server(fake, access, "main", typed)) << typed;
    EXPECT_FALSE(std::filesystem::exists(server_file())) << typed;
    EXPECT_EQ(main_url(), default_server_origin() + "/") << typed;
  }
  EXPECT_EQ(server_info(fake)["isDefault"], true);
  ASSERT_TRUE(set_server(fake, access, "main", default_server_origin())) << "a missing file is no error";
  EXPECT_FALSE(std::filesystem::exists(server_file()));
}

TEST_F(ServerSwitching, AFailedWriteLeavesThePreviousChoice) {
  test::write_file(server_file(), R"({"url":"https://a.example.org"})");
  auto status = [&] {
    test::FailingWrite failing(server_file());
    EXPECT_TRUE(failing.armed());
    return set_server(fake, access, "main", "docs.example.org");
  }();

  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error_text().empty());
  EXPECT_EQ(stored(), R"({"url":"https://a.example.org"})");
  EXPECT_TRUE(fake.navigations.empty());
  EXPECT_TRUE(fake.permissions().sets().empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(fake.roaming_dir())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"server.json"}) << "no temporary file left behind";
}

TEST_F(ServerSwitching, PlatformFailuresArePassedOn) {
  fake.fail_data_dir = "no home directory";
  for (auto status :
       {set_server(fake, access, "main", "docs.example.org"), reset_server(fake, access, "main")}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(qen::test::error_text(status), "no home directory");
  }
  EXPECT_TRUE(fake.navigations.empty());
  EXPECT_TRUE(fake.permissions().sets().empty());

  fake.fail_data_dir.reset();
  // A file where the data directory should be: it can be neither created nor written into.
  test::write_file(fake.roaming_dir(), "x");
  auto status = set_server(fake, access, "main", "docs.example.org");
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error_text().empty());
  EXPECT_TRUE(fake.navigations.empty());
}

TEST_F(ServerSwitching, DeleteFailureIsPassedOn) {
  // A directory in the file's place cannot be removed as a file.
  std::filesystem::create_directories(server_file() / "inner");
  for (auto status :
       {set_server(fake, access, "main", default_server_origin()), reset_server(fake, access, "main")}) {
    ASSERT_FALSE(status);
    EXPECT_FALSE(status.error_text().empty());
  }
  EXPECT_TRUE(fake.navigations.empty());
}

TEST_F(ServerSwitching, RefusedNavigationKeepsTheNewSetting) {
  fake.fail_navigate = "the view is gone";
  auto status = set_server(fake, access, "main", "docs.example.org");
  ASSERT_FALSE(status);
  EXPECT_EQ(qen::test::error_text(status), "the view is gone");
  EXPECT_EQ(stored(), R"({"url":"https://docs.example.org"})");
  EXPECT_EQ(patterns(), std::vector<std::string>{"https://docs.example.org/*"});
  EXPECT_EQ(main_url(), "qen://localhost/index.html");

  status = reset_server(fake, access, "main");
  ASSERT_FALSE(status);
  EXPECT_EQ(qen::test::error_text(status), "the view is gone");
  EXPECT_FALSE(stored());

  status = choose_server(fake, "main");
  ASSERT_FALSE(status);
  EXPECT_EQ(qen::test::error_text(status), "the view is gone");
}

TEST_F(ServerSwitching, ResetServerGoesBackToTheDefault) {
  ASSERT_TRUE(reset_server(fake, access, "main")) << "without a server.json";
  EXPECT_EQ(main_url(), default_server_origin() + "/");

  test::write_file(server_file(), R"({"url":"https://docs.example.org"})");
  ASSERT_TRUE(reset_server(fake, access, "main"));
  EXPECT_FALSE(stored());
  EXPECT_EQ(main_url(), default_server_origin() + "/");
  ASSERT_EQ(fake.navigations.size(), 2u);
  EXPECT_EQ(fake.navigations[1].patterns_at_start, std::vector<std::string>{default_server_origin() + "/*"})
      << "granted before navigating";
  const auto sets = fake.permissions().sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].identifier, "client-1") << "each switch makes a new set, also for the same origin";
}

TEST_F(ServerSwitching, ServerInfoReportsBothOriginsInOrder) {
  const std::string fallback = default_server_origin();
  const std::string as_default =
      R"({"origin":")" + fallback + R"(","defaultOrigin":")" + fallback + R"(","isDefault":true})";
  EXPECT_EQ(server_info(fake).dump(), as_default);

  test::write_file(server_file(), R"({"url":"docs.example.org/x","note":1})");
  EXPECT_EQ(server_info(fake).dump(), R"({"origin":"https://docs.example.org","defaultOrigin":")" + fallback +
                                          R"(","isDefault":false})");

  fake.fail_data_dir = "no home directory";
  EXPECT_EQ(server_info(fake).dump(), as_default) << "never fails, all three members";
}

TEST_F(ServerSwitching, ChooseServerShowsTheSetupPageAndStoresNothing) {
  test::write_file(server_file(), R"({"url":"https://docs.example.org"})");
  ASSERT_TRUE(fake.navigate("main", "https://docs.example.org/app"));
  ASSERT_TRUE(choose_server(fake, "main"));
  EXPECT_EQ(main_url(), "qen://localhost/index.html");
  EXPECT_EQ(stored(), R"({"url":"https://docs.example.org"})");
  EXPECT_TRUE(fake.permissions().sets().empty());
}

TEST_F(ServerSwitching, SwitchToServerGrantsFirstEvenForAnUnparsableOrigin) {
  auto status = switch_to_server(fake, access, "main", "not an origin");
  ASSERT_FALSE(status);
  EXPECT_EQ(qen::test::error_text(status), "invalid");
  EXPECT_EQ(patterns(), std::vector<std::string>{"not an origin/*"});
  EXPECT_TRUE(fake.navigations.empty());
}

TEST_F(ServerSwitching, CommandsThroughTheDispatcher) {
  const shell::Dispatcher dispatcher(server_commands(access));
  const auto call = [&](const char* name, Json arguments) {
    test::ReplyRecorder replies;
    EXPECT_TRUE(dispatcher.dispatch(fake, test::json_call(name, std::move(arguments)), replies.reply()))
        << name;
    return replies.only();
  };

  auto result = call("set_server", Json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(qen::test::error_text(result), "invalid args for command set_server: key url is missing");
  result = call("set_server", {{"url", 42}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(qen::test::error_text(result), "invalid args for command set_server: key url must be a string");
  EXPECT_FALSE(stored());
  EXPECT_TRUE(fake.navigations.empty());

  result = call("set_server", {{"url", "docs.example.org"}, {"extra", true}});
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_EQ(*result, Json(nullptr));
  EXPECT_EQ(stored(), R"({"url":"https://docs.example.org"})");

  result = call("set_server", {{"url", "http://docs.example.org"}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(qen::test::error_text(result), "insecure");

  result = call("server_info", Json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)["origin"], "https://docs.example.org");

  result = call("choose_server", Json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, Json(nullptr));
  EXPECT_EQ(main_url(), "qen://localhost/index.html");

  result = call("reset_server", Json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(stored());
  EXPECT_EQ(fake.spawn_count(), 0) << "all four run on the calling thread";
}

}  // namespace
}  // namespace qen::server
