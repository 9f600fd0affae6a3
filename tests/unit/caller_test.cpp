/*
 * Checks how a command call is tied to the page that made it, and what that page may then run.
 * shown_origin_at turns the view's address into an origin, and caller_from_head or
 * caller_from_sender compares it with what the engine says about the sender, giving a Caller or
 * nothing. admit then looks that Caller up in a PermissionStore. The tables share one built-in
 * origin, one pair of secrets and the shown() helper, so a row differs from its neighbours only in
 * the facts it names.
 */
#include "platform/caller.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qen {
namespace {

using platform::BridgeSecrets;
using platform::CallHead;
using platform::ShownOrigin;

constexpr std::string_view k_builtin = "qen://localhost";
// The two secrets have the same length but no character in common, so a mix-up of the page's and
// the built-in one cannot pass unnoticed. BridgeSecrets takes the built-in secret first.
const BridgeSecrets k_secrets{std::string(32, 'b'), std::string(32, 'p')};

enum class Shows { server, builtin, nothing };
enum class Verdict { refused, server_page, builtin_page };

// Goes through shown_origin_at rather than building a ShownOrigin by hand, so the caller tests use
// the origin and built-in flag that real addresses would give. Nullopt stands for a view that
// shows no page.
std::optional<ShownOrigin> shown(Shows what) {
  switch (what) {
    case Shows::server:
      return platform::shown_origin_at("https://docs.example.org/app/?x=1", k_builtin);
    case Shows::builtin:
      return platform::shown_origin_at("qen://localhost/index.html", k_builtin);
    case Shows::nothing:
      return std::nullopt;
  }
  // The cases above return for each enumerator, so this line only serves a value outside them and
  // keeps the function from ending without a return.
  return std::nullopt;
}

// In secret and origin, nullopt means that the head lacks the header, which is not the same as an
// empty string: the table has a row for no secret and one for an empty secret.
struct Head {
  const char* name;
  std::optional<std::string> secret;
  std::optional<std::string> origin;
  Shows view;
  Verdict expected;
};

// These copies must stay between k_secrets and k_heads. Globals of one file that are built at run
// time are built in the order of their definitions, so moving them above k_secrets would copy
// strings that do not exist yet.
const std::string k_page = k_secrets.page;
const std::string k_own = k_secrets.builtin;

// Request heads as they reach the bridge's entry: the secret of the trusted half's copy that sent
// it (or none, or a guess), the engine-set Origin, and what the view shows.
const Head k_heads[] = {
    {"the server page's call", k_page, "https://docs.example.org", Shows::server, Verdict::server_page},
    {"a cross-origin frame's copy", k_page, "https://ads.example.net", Shows::server, Verdict::refused},
    {"a sandboxed frame's copy", k_page, "null", Shows::server, Verdict::refused},
    {"another port of the server", k_page, "https://docs.example.org:8443", Shows::server, Verdict::refused},
    {"the server's origin with a slash", k_page, "https://docs.example.org/", Shows::server,
     Verdict::refused},
    {"the server's origin over http", k_page, "http://docs.example.org", Shows::server, Verdict::refused},
    {"a page call without Origin", k_page, std::nullopt, Shows::server, Verdict::refused},
    {"a page copy while a built-in page is shown", k_page, "qen://localhost", Shows::builtin,
     Verdict::refused},
    {"a page copy without Origin on a built-in page", k_page, std::nullopt, Shows::builtin, Verdict::refused},
    {"a page copy whose page was left for a built-in one", k_page, "https://docs.example.org", Shows::builtin,
     Verdict::refused},
    {"the setup page's call", k_own, std::nullopt, Shows::builtin, Verdict::builtin_page},
    {"the setup page's call naming its origin", k_own, "qen://localhost", Shows::builtin,
     Verdict::builtin_page},
    {"the built-in copy from another origin", k_own, "https://docs.example.org", Shows::builtin,
     Verdict::refused},
    {"the built-in copy while a server page is shown", k_own, std::nullopt, Shows::server, Verdict::refused},
    {"the built-in copy naming the shown server", k_own, "https://docs.example.org", Shows::server,
     Verdict::refused},
    {"no secret from the server's origin", std::nullopt, "https://docs.example.org", Shows::server,
     Verdict::refused},
    {"no secret and no Origin on a built-in page", std::nullopt, std::nullopt, Shows::builtin,
     Verdict::refused},
    {"a guessed secret", std::string(32, 'g'), "https://docs.example.org", Shows::server, Verdict::refused},
    {"an empty secret", std::string(), "https://docs.example.org", Shows::server, Verdict::refused},
    {"the page secret cut short", k_page.substr(0, 31), "https://docs.example.org", Shows::server,
     Verdict::refused},
    {"the page secret made longer", k_page + "p", "https://docs.example.org", Shows::server,
     Verdict::refused},
    {"a view that shows no page", k_page, "https://docs.example.org", Shows::nothing, Verdict::refused},
};

// A secret alone is not enough, nor is an origin alone. The page secret needs an Origin equal to
// the shown server's, character for character, so a trailing slash or another port is refused. The
// built-in secret needs a built-in page in view, and there the Origin may be absent but may not
// name another origin.
TEST(CallerFromHead, NamesTheCallerOnlyForTheBridgesCallOfTheShownPage) {
  for (const Head& h : k_heads) {
    SCOPED_TRACE(h.name);
    CallHead head;
    // The fields are set only where the row has a value, so a missing header leaves CallHead as it
    // is by default.
    if (h.secret) head.secret = *h.secret;
    if (h.origin) head.origin = *h.origin;
    auto view = shown(h.view);
    auto caller = platform::caller_from_head(head, view, {"main", "main"}, k_secrets, k_builtin);
    switch (h.expected) {
      case Verdict::refused:
        EXPECT_FALSE(caller);
        break;
      case Verdict::server_page:
        ASSERT_TRUE(caller);
        EXPECT_FALSE(caller->builtin_page);
        ASSERT_TRUE(caller->page_url);
        // The address comes from what the view shows, with path and query, since the Origin header
        // holds only scheme, host and port.
        EXPECT_EQ(caller->page_url->href(), "https://docs.example.org/app/?x=1");
        EXPECT_EQ(caller->window_label, "main");
        break;
      case Verdict::builtin_page:
        ASSERT_TRUE(caller);
        EXPECT_TRUE(caller->builtin_page);
        // A built-in caller has no page address; the builtin_page flag alone marks it, and the
        // store's built-in entry in the Admit test likewise lists no addresses.
        EXPECT_FALSE(caller->page_url);
        EXPECT_EQ(caller->window_label, "main");
        break;
    }
  }
}

// The window and view labels differ here, unlike in the table test, so swapping the two would
// show.
TEST(CallerFromHead, TakesTheCallingViewAndItsWindow) {
  CallHead head{k_page, "https://docs.example.org"};
  auto caller =
      platform::caller_from_head(head, shown(Shows::server), {"other", "webapp-notes"}, k_secrets, k_builtin);
  ASSERT_TRUE(caller);
  EXPECT_EQ(caller->window_label, "other");
  EXPECT_EQ(caller->view_label, "webapp-notes");
}

// Every byte counts, the first and the last too, and two empty secrets (none made) prove nothing.
TEST(SameSecret, MatchesOnlyTheWholeSecret) {
  const std::string secret = "0123456789abcdef";
  EXPECT_TRUE(platform::same_secret(secret, secret));
  // The rows change the first byte, change the last one, drop one, add one and leave nothing.
  for (const std::string& other : {std::string("x123456789abcdef"), std::string("0123456789abcdex"),
                                   std::string("0123456789abcde"), secret + "f", std::string()}) {
    // Both orders are tried because a comparison that runs over the length of one argument would
    // accept a prefix when the shorter one comes first.
    EXPECT_FALSE(platform::same_secret(other, secret)) << other;
    EXPECT_FALSE(platform::same_secret(secret, other)) << other;
  }
  EXPECT_FALSE(platform::same_secret("", ""));
}

TEST(ShownOriginAt, TellsBuiltInPagesByTheirOrigin) {
  struct Case {
    const char* address;
    std::optional<std::string> origin;
    bool builtin;
  };
  const Case cases[] = {
      {"qen://localhost/index.html", "qen://localhost", true},
      {"qen://localhost/error.html?x", "qen://localhost", true},
      {"qen://localhost:8080/index.html", "qen://localhost:8080", false},
      {"qen://other/index.html", "qen://other", false},
      {"https://docs.example.org/a", "https://docs.example.org", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", false},
      {"about:blank", std::nullopt, false},
      {"data:text/html,x", std::nullopt, false},
      {"not an address", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto page = platform::shown_origin_at(c.address, k_builtin);
    // This must be an assertion that stops the test: past the continue below, c.origin is
    // dereferenced on the strength of it.
    ASSERT_EQ(page.has_value(), c.origin.has_value());
    if (!page) continue;
    EXPECT_EQ(page->origin, *c.origin);
    EXPECT_EQ(page->builtin, c.builtin);
    // Only a page that is not built in keeps its address, which later becomes the caller's
    // page_url.
    EXPECT_EQ(page->address.has_value(), !c.builtin);
  }
}

// An engine that names the sending document itself (a web message's source): the sender's origin
// must be the shown page's, whatever the rest of its address, and a built-in page stays one.
TEST(CallerFromSender, NamesTheCallerOnlyForADocumentOfTheShownOrigin) {
  // No secret takes part here. Path, query and fragment of the sender may differ from the shown
  // page, as after a history.replaceState, but scheme, host and port may not.
  const struct {
    const char* sender;
    Shows view;
    Verdict expected;
  } cases[] = {
      {"https://docs.example.org/app/?x=1", Shows::server, Verdict::server_page},
      {"https://docs.example.org/other#after-replace-state", Shows::server, Verdict::server_page},
      {"https://ads.example.net/frame", Shows::server, Verdict::refused},
      {"https://docs.example.org:8443/", Shows::server, Verdict::refused},
      {"http://docs.example.org/", Shows::server, Verdict::refused},
      {"about:blank", Shows::server, Verdict::refused},
      {"data:text/html,x", Shows::server, Verdict::refused},
      {"not an address", Shows::server, Verdict::refused},
      {"qen://localhost/setup.html", Shows::server, Verdict::refused},
      {"qen://localhost/setup.html", Shows::builtin, Verdict::builtin_page},
      {"https://docs.example.org/app/", Shows::builtin, Verdict::refused},
      {"https://docs.example.org/app/", Shows::nothing, Verdict::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    auto caller = platform::caller_from_sender(c.sender, shown(c.view), {"main", "webapp-x"}, k_builtin);
    if (c.expected == Verdict::refused) {
      EXPECT_FALSE(caller);
      continue;
    }
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->builtin_page, c.expected == Verdict::builtin_page);
    EXPECT_EQ(caller->view_label, "webapp-x");
    // The rights follow the page the view shows, not the sender's own address.
    if (caller->page_url) {
      EXPECT_EQ(caller->page_url->href(), "https://docs.example.org/app/?x=1");
    }
  }
}

TEST(Admit, RunsOnlyAllowedCallsAndTellsUnknownNamesFromRefusals) {
  platform::PermissionStore store;
  // The label list is matched against the view, not the window: in_app_view has the window main,
  // yet its view webapp-x is refused the same command.
  store.add({"server", "", false, {"https://docs.example.org/*"}, {"main"}, {"allow-server-info"}});
  store.add({"builtin", "", true, {}, {"main"}, {"allow-set-server"}});
  const auto server = shown(Shows::server)->caller("main", "main");
  const auto in_app_view = shown(Shows::server)->caller("main", "webapp-x");
  // A caller that is known learns that a name does not exist, as for "server-info" with a hyphen.
  // Without a caller the answer is refused for real and made-up names alike, so it does not tell
  // which commands there are.
  const struct {
    const char* command;
    std::optional<platform::Caller> caller;
    platform::Admission expected;
  } cases[] = {
      {"server_info", server, platform::Admission::run},
      {"set_server", server, platform::Admission::refused},
      {"server_info", in_app_view, platform::Admission::refused},
      {"server_info", std::nullopt, platform::Admission::refused},
      {"server-info", server, platform::Admission::not_found},
      {"no_such_command", std::nullopt, platform::Admission::refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::admit(store, c.command, c.caller), c.expected) << c.command;
  }
}

}  // namespace
}  // namespace qen
