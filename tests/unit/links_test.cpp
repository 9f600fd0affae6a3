#include <gtest/gtest.h>

#include "links/links.hpp"
#include "links/new_window.hpp"
#include "shell/shell.hpp"
#include "support/fake_toolkit.hpp"
#include "support/result_text.hpp"

namespace qen::links {
namespace {

TEST(NewWindowPolicy, HandsOnlyWebMailAndPhoneAddressesToTheSystem) {
  const struct {
    const char* requested;
    const char* handed;  // null: dropped
  } cases[] = {
      {"https://example.org/x?y=1#z", "https://example.org/x?y=1#z"},
      {"HTTP://Example.ORG/a b", "http://example.org/a%20b"},
      {"mailto:someone@example.org?subject=Hi%20there", "mailto:someone@example.org?subject=Hi%20there"},
      {"tel:+49-30-1234", "tel:+49-30-1234"},
      {"file:///etc/passwd", nullptr},
      {"ftp://example.org/x", nullptr},
      {"javascript:alert(1)", nullptr},
      {"data:text/html,x", nullptr},
      {"steam://run/1", nullptr},
      {"dezara://notes/index.html", nullptr},
      {"qen://localhost/index.html", nullptr},
      {"about:blank", nullptr},
      {"example.org", nullptr},
      {"/relative", nullptr},
      {"", nullptr},
      {"https://exa mple.org/", nullptr},
  };
  for (const auto& c : cases) {
    test::FakeToolkit fake;
    new_window_policy(fake)(c.requested);
    EXPECT_EQ(hands_over_new_window(c.requested), c.handed != nullptr) << c.requested;
    if (c.handed) {
      EXPECT_EQ(fake.opened_uris, std::vector<std::string>{c.handed}) << c.requested;
    } else {
      EXPECT_TRUE(fake.opened_uris.empty()) << c.requested;
    }
  }
}

TEST(OpenUrl, HandsOnlyWebAndMailLinksOverInTheirSerializedForm) {
  struct Case {
    const char* url;
    const char* handed;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"HTTPS://Example.ORG/a b", "https://example.org/a%20b", nullptr},
      {"http://example.org:80/x?y=1#z", "http://example.org/x?y=1#z", nullptr},
      {"https://elsewhere.example/", "https://elsewhere.example/", nullptr},
      {"mailto:someone@example.org?subject=Hi there", "mailto:someone@example.org?subject=Hi%20there",
       nullptr},
      {"MAILTO:a@example.org", "mailto:a@example.org", nullptr},
      {"tel:+49-30-1234", nullptr, "only web and mail links"},
      {"data:text/html,x", nullptr, "only web and mail links"},
      {"file:///C:/Windows/notepad.exe", nullptr, "only web and mail links"},
      {"ftp://example.org/x", nullptr, "only web and mail links"},
      {"javascript:alert(1)", nullptr, "only web and mail links"},
      {"qen://localhost/index.html", nullptr, "only web and mail links"},
      {"example.org", nullptr, "invalid url"},
      {"/help", nullptr, "invalid url"},
      {"", nullptr, "invalid url"},
      {"https://exa mple.org/", nullptr, "invalid url"},
  };
  for (const auto& c : cases) {
    test::FakeToolkit fake;
    auto result = open_url(fake, c.url);
    if (c.handed) {
      EXPECT_TRUE(result) << c.url << ": " << (result ? "" : result.error_text());
      EXPECT_EQ(fake.opened_uris, std::vector<std::string>{c.handed}) << c.url;
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(qen::test::error_text(result), c.error) << c.url;
      EXPECT_TRUE(fake.opened_uris.empty()) << c.url;
    }
  }
}

TEST(OpenUrl, PassesTheOpenersErrorOnThroughTheDispatcher) {
  test::FakeToolkit fake;
  fake.fail_open_uri = "Operation not supported";
  shell::Shell shell;
  test::ReplyRecorder replies;
  shell.dispatcher().dispatch(fake, test::json_call("open_url", {{"url", "https://example.org/"}}),
                              replies.reply());
  auto result = replies.only();
  ASSERT_FALSE(result);
  EXPECT_EQ(qen::test::error_text(result), "Operation not supported");
}

}  // namespace
}  // namespace qen::links
