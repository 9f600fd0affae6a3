/*
 * Runs tables of addresses through the policies for new windows, link clicks and the link menu,
 * through the window title and through open_url, and compares the outcome with literal
 * expectations. The policies and open_url get a FakeToolkit whose opened_uris list records what
 * was handed to the system, so an empty list is the proof of a refusal. Where a table opens
 * addresses, every row makes its own fake, because the list grows with each opened address.
 * Expected addresses stand in serialized form, which shows that the parsed address is handed on
 * and not the text of the request.
 */
#include <gtest/gtest.h>

#include "links/links.hpp"
#include "links/main_view.hpp"
#include "links/new_window.hpp"
#include "shell/shell.hpp"
#include "support/fake_toolkit.hpp"
#include "support/result_text.hpp"

namespace qen::links {
namespace {

// A dropped request raises no error here; it shows only in the empty list. Phone addresses pass,
// unlike in open_url, whose table below refuses the same tel: address. Relative addresses such as
// "/relative" are dropped too, since there is no base to resolve them against.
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
    if (c.handed) {
      // Comparing the whole list, not just its last entry, also fails when an address is opened
      // twice.
      EXPECT_EQ(fake.opened_uris, std::vector<std::string>{c.handed}) << c.requested;
    } else {
      EXPECT_TRUE(fake.opened_uris.empty()) << c.requested;
    }
  }
}

constexpr const char* k_server = "https://docs.example.org";
constexpr const char* k_builtin = "qen://localhost";

// Two outcomes are checked apart, because cancelling the navigation does not imply that something
// opens: the tel: row leaves the view (true) and still has no handed address. An address that does
// not parse is neither cancelled nor opened.
TEST(MainViewLinkClicks, OnlyAnotherSitesLinksLeaveTheViewUnderOpenUrlsRules) {
  const struct {
    const char* target;
    const char* from;
    const char* handed;  // nullptr: nothing is opened
    bool leaves;         // the navigation is cancelled
  } cases[] = {
      {"https://docs.example.org/doc/1", "https://docs.example.org/", nullptr, false},
      {"HTTPS://DOCS.example.org:443/x", "https://docs.example.org/", nullptr, false},
      {"qen://localhost/index.html", "https://docs.example.org/", nullptr, false},
      {"https://example.org/a b", "https://docs.example.org/", "https://example.org/a%20b", true},
      // Another port or scheme is another origin.
      {"https://docs.example.org:8443/", "https://docs.example.org/", "https://docs.example.org:8443/", true},
      {"http://docs.example.org/", "https://docs.example.org/", "http://docs.example.org/", true},
      {"mailto:a@example.org", "https://docs.example.org/", "mailto:a@example.org", true},
      // Refused by open_url: opened nowhere, and the view stays.
      {"tel:+49-30-1234", "https://docs.example.org/", nullptr, true},
      {"file:///etc/passwd", "https://docs.example.org/", nullptr, true},
      // A sign-in page of another site keeps its own links; a third site's leave it.
      {"https://sso.example.net/other", "https://sso.example.net/login", nullptr, false},
      {"https://help.example.com/", "https://sso.example.net/login", "https://help.example.com/", true},
      // An opaque page origin matches nothing.
      {"mailto:b@example.org", "mailto:a@example.org", "mailto:b@example.org", true},
      {"not a url", "https://docs.example.org/", nullptr, false},
  };
  for (const auto& c : cases) {
    test::FakeToolkit fake;
    const bool left = main_view_link_clicks(
        fake, [] { return std::string(k_server); }, k_builtin)(platform::LinkClick{c.target, c.from});
    EXPECT_EQ(left, c.leaves) << c.target << " from " << c.from;
    // The bare decision function must agree with the policy's return value on every row, so the
    // two cannot drift apart unnoticed.
    EXPECT_EQ(link_click_target(c.target, c.from, k_server, k_builtin) == LinkClickTarget::outside, c.leaves)
        << c.target;
    if (c.handed) {
      EXPECT_EQ(fake.opened_uris, std::vector<std::string>{c.handed}) << c.target;
    } else {
      EXPECT_TRUE(fake.opened_uris.empty()) << c.target;
    }
  }
}

// The policy takes a function returning the server, not a string, and has to ask it on each click.
// A policy that kept the first answer would fail the second expectation.
TEST(MainViewLinkClicks, FollowTheServerAsItChanges) {
  test::FakeToolkit fake;
  std::string server = k_server;
  auto policy = main_view_link_clicks(
      fake, [&] { return server; }, k_builtin);
  // The page the click comes from stays on docs.example.org throughout. After the switch the link
  // is therefore kept in the view because it matches the new server, not because it matches its
  // own page.
  const platform::LinkClick click{"https://other.example/", "https://docs.example.org/"};
  EXPECT_TRUE(policy(click));
  server = "https://other.example";
  EXPECT_FALSE(policy(click));
  // Still one entry: the first click opened the address, the second stayed in the view and added
  // nothing.
  EXPECT_EQ(fake.opened_uris.size(), 1u);
}

// The two ways of opening are not opposites. A server document offers both, a built-in page only
// the view, another site only the browser, and a refused scheme neither. An address that does not
// parse is offered nowhere, although a click on it is not cancelled.
TEST(MainViewLinkMenu, OffersOpeningInTheViewOnlyWhereAClickWouldStay) {
  const struct {
    const char* link;
    const char* from;
    // In this table mail is set only together with outside: a mailto: link is opened by the same
    // open_outside call as a web link.
    bool in_view, outside, mail;
    const char* handed;  // what "Open Link in Browser" opens; nullptr: no such item
  } cases[] = {
      {"https://docs.example.org/doc/1", "https://docs.example.org/", true, true, false,
       "https://docs.example.org/doc/1"},
      {"qen://localhost/index.html", "https://docs.example.org/", true, false, false, nullptr},
      {"https://example.org/a b", "https://docs.example.org/", false, true, false,
       "https://example.org/a%20b"},
      {"https://sso.example.net/other", "https://sso.example.net/login", true, true, false,
       "https://sso.example.net/other"},
      {"mailto:a@example.org?subject=Hi", "https://docs.example.org/", false, true, true,
       "mailto:a@example.org?subject=Hi"},
      // Nothing that open_url refuses, and no way into the view for them either.
      {"tel:+49-30-1234", "https://docs.example.org/", false, false, false, nullptr},
      {"javascript:alert(1)", "https://docs.example.org/", false, false, false, nullptr},
      {"file:///etc/passwd", "https://docs.example.org/", false, false, false, nullptr},
      {"not a url", "https://docs.example.org/", false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    test::FakeToolkit fake;
    auto policy = main_view_link_menu(
        fake, [] { return std::string(k_server); }, k_builtin);
    const auto offer = policy.offer(platform::LinkClick{c.link, c.from});
    EXPECT_EQ(offer.open_in_view, c.in_view) << c.link;
    EXPECT_EQ(offer.open_outside, c.outside) << c.link;
    EXPECT_EQ(offer.mail, c.mail) << c.link;
    // Rows without an expected address end here, so open_outside is called only where the menu
    // would have the item.
    if (!c.handed) continue;
    policy.open_outside(c.link);
    EXPECT_EQ(fake.opened_uris, std::vector<std::string>{c.handed}) << c.link;
  }
}

TEST(MainViewTitle, NamesAnotherSitesHost) {
  const struct {
    const char* shown;
    const char* title;
  } cases[] = {
      {"https://docs.example.org/doc", "QEN"},
      {"qen://localhost/index.html", "QEN"},
      {"", "QEN"},
      {"about:blank", "QEN"},
      {"https://sso.example.net/login?x=1", "QEN \u2013 sso.example.net"},
      {"http://127.0.0.1:8080/", "QEN \u2013 127.0.0.1:8080"},
      {"https://xn--bcher-kva.example/", "QEN \u2013 xn--bcher-kva.example"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_title("QEN", c.shown, k_server, k_builtin), c.title) << c.shown;
  EXPECT_TRUE(is_server_address("https://docs.example.org/x", k_server));
  EXPECT_FALSE(is_server_address("https://sso.example.net/x", k_server));
  // Text that does not parse counts as not the server's, without an error.
  EXPECT_FALSE(is_server_address("garbage", k_server));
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
      // Stops the test on an unexpected success, since the next line reads an error that such a
      // result would not hold.
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(qen::test::error_text(result), c.error) << c.url;
      EXPECT_TRUE(fake.opened_uris.empty()) << c.url;
    }
  }
}

// The address is one that open_url accepts, so the failure can come only from the opener. The call
// goes by command name and JSON arguments, as a page's would, and the opener's text must reach the
// reply unchanged.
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
