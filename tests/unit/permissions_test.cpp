/*
 * Checks which page, in which window and view, may call which command. The fixture fills the fake
 * toolkit's permission store with the configured built-in set and then a set granted for one
 * server, and its tests compare the complete list of allowed names, so a right too many fails just
 * like one too few. Callers are described by window, view, a flag for built-in pages and a parsed
 * address. The order of the sets matters, because the tests find the built-in set first and the
 * server's second. Further tests use stores of their own to check replacement by prefix, the
 * mapping from command to permission and the matching of address patterns.
 */
#include "platform/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/server_access.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "support/fake_toolkit.hpp"
#include "url/url.hpp"

namespace qen {
namespace {

using platform::Caller;

// The program's commands, as its areas declare them.
const platform::CommandDeclarations& declared() {
  // Static because the returned reference points into this shell's dispatcher; a local shell would
  // be gone by the time the caller reads the list.
  static const shell::Shell shell;
  return shell.dispatcher().commands();
}

// Every declared command plus the toolkit's two event functions.
std::vector<std::string> all_callables() {
  // The order is that of the declarations, followed by the two event functions. Expected lists are
  // compared element by element, so they have to keep to it.
  std::vector<std::string> names;
  for (const auto& command : declared()) names.emplace_back(command.name);
  names.emplace_back(platform::k_listen_command);
  names.emplace_back(platform::k_unlisten_command);
  return names;
}

// The built-in pages' commands, in the order of the program's declarations: the kept documents
// (for the error page) and the server setting (for the setup page).
const std::vector<std::string> k_builtin_only{"kept_documents", "open_kept_document", "server_info",
                                              "set_server", "reset_server"};
// The server's expected rights are worked out as everything this function rejects. A command newly
// declared for the built-in pages therefore has to be added to k_builtin_only, at its place in the
// declarations' order, or both the built-in and the server test fail.
bool is_builtin_only(const std::string& name) {
  return std::find(k_builtin_only.begin(), k_builtin_only.end(), name) != k_builtin_only.end();
}

// The sets as start-up makes them: the built-in set, and a server set granted through the
// server area's own object.
class PermissionMatrix : public ::testing::Test {
 protected:
  // The built-in set goes in first, which puts the server's set at index 1, where the switching
  // test reads it. A configuration without any permission set fails here, since at(0) throws.
  void SetUp() override {
    fake.permissions().add(shell.config().permission_sets.at(0));
    shell.server_access().grant(fake.permissions(), "https://docs.example.org");
  }

  // Asks the store about every callable in turn instead of reading the sets, so the result
  // reflects windows, patterns and permission names together.
  std::vector<std::string> allowed_for(const Caller& caller) {
    std::vector<std::string> allowed;
    for (const auto& name : all_callables()) {
      if (fake.permissions().allows(name, caller)) allowed.push_back(name);
    }
    return allowed;
  }

  // Uses one name for both window and view, which describes a page in the window's own view. Pages
  // in a view laid over the window are built separately in the test for those.
  std::vector<std::string> allowed_for_page(const std::string& address, const std::string& window = "main") {
    auto page = url::Url::parse(address);
    EXPECT_TRUE(page) << address;
    // A made-up name and not an empty list: an address that fails to parse must not look like a
    // page that was refused everything.
    if (!page) return {"<unparsable>"};
    return allowed_for(Caller{window, window, false, page});
  }

  // GoogleTest builds a new fixture for each test, so sets granted in one test are not there in
  // the next.
  shell::Shell shell;
  test::FakeToolkit fake;
};

// The flag for built-in pages is enough here; such a caller carries no address at all.
TEST_F(PermissionMatrix, BuiltInPagesMayOnlyReadAndChangeTheServerSettingAndOpenKeptCopies) {
  EXPECT_EQ(allowed_for(Caller{"main", "main", true, std::nullopt}), k_builtin_only);
}

TEST_F(PermissionMatrix, ServerPageMayCallEverythingButTheServerSetting) {
  std::vector<std::string> expected;
  for (const auto& name : all_callables()) {
    if (!is_builtin_only(name)) expected.push_back(name);
  }
  // The spellings differ in letter case, default port, user name, path and query, but all parse to
  // the origin the set was granted for.
  for (const char* page : {"https://docs.example.org/", "https://docs.example.org/app/page?x=1#top",
                           "https://DOCS.example.org:443/a", "https://user@docs.example.org/"}) {
    EXPECT_EQ(allowed_for_page(page), expected) << page;
  }
}

TEST_F(PermissionMatrix, OtherPagesGetNothing) {
  const struct {
    const char* page;
    const char* window;
  } cases[] = {
      {"https://docs.example.org:8443/", "main"},
      {"http://docs.example.org/", "main"},
      {"https://example.org/", "main"},
      {"https://sub.docs.example.org/", "main"},
      {"https://docs.example.org.evil.test/", "main"},
      {"https://docs.example.org@evil.test/", "main"},
      {"https://evil.test/https://docs.example.org/", "main"},
      {"https://evil.test/?u=https://docs.example.org/", "main"},
      {"dezara://notes/index.html", "main"},
      {"qen://localhost/index.html", "main"},
      {"data:text/html,x", "main"},
      {"about:blank", "main"},
      {"https://docs.example.org/", "other"},
      {"https://docs.example.org/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed_for_page(c.page, c.window), std::vector<std::string>{}) << c.page << " in " << c.window;
  }
  // The flag for built-in pages does not help outside the main window.
  EXPECT_EQ(allowed_for(Caller{"other", "other", true, std::nullopt}), std::vector<std::string>{})
      << "setup page elsewhere";
  // With neither the flag nor an address there is nothing a set could match.
  EXPECT_EQ(allowed_for(Caller{"main", "main", false, std::nullopt}), std::vector<std::string>{})
      << "no address";
}

// A web app's view lies in the main window, but whatever it is sent to (the server's pages, the
// built-in pages, another app's) gets none of that page's rights there.
TEST_F(PermissionMatrix, AViewOverTheWindowGetsNothingWhateverItShows) {
  // The names include an empty one, one that merely contains "main" and one that differs from it
  // only in case, so the view's name has to match exactly.
  for (const char* view : {"webapp-notes", "webapp-main", "", "Main"}) {
    for (const char* page : {"https://docs.example.org/", "https://docs.example.org/app/x", "dezara://other/",
                             "dezara://notes/index.html"}) {
      auto address = url::Url::parse(page);
      ASSERT_TRUE(address) << page;
      EXPECT_EQ(allowed_for(Caller{"main", view, false, address}), std::vector<std::string>{})
          << page << " in " << view;
    }
    // The flag for built-in pages is no way around this either: the view's name still decides.
    EXPECT_EQ(allowed_for(Caller{"main", view, true, std::nullopt}), std::vector<std::string>{})
        << "a built-in page in " << view;
  }
}

// Switching servers: the server left grants nothing, however many sets it had, and coming back
// to it makes it a new set; the built-in set is untouched throughout.
TEST_F(PermissionMatrix, OnlyTheServerSwitchedToKeepsItsRights) {
  // Each callable belongs either to the built-in pages or to the server's, so the server's share
  // is the total less the built-in ones.
  const std::size_t server_commands = all_callables().size() - k_builtin_only.size();
  // Takes the digits after the seven characters of "client-", so "client-12" gives 12. An
  // identifier with no digits there makes stoull throw and fails the test.
  const auto number = [](const platform::PermissionSet& set) {
    EXPECT_TRUE(set.identifier.starts_with("client-")) << set.identifier;
    return std::stoull(set.identifier.substr(7));
  };
  // Kept as a copy, because the grants that follow remove this set from the store.
  const auto first = fake.permissions().sets().at(1);
  // A second grant for the same origin (a set_server to the server already chosen) replaces the
  // first set too.
  shell.server_access().grant(fake.permissions(), "https://docs.example.org");
  // The second grant since the copy was taken. If the first set had number n, the repeated grant
  // for docs.example.org made n + 1 and this one makes n + 2.
  shell.server_access().grant(fake.permissions(), "http://localhost:8080");
  auto sets = fake.permissions().sets();
  // The lines below index the second set, so the test stops here if there is any other number of
  // sets.
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].identifier, "qen-desktop");
  // The shell's server access numbers its sets on from those it made before: only the numbers'
  // succession is fixed here.
  EXPECT_EQ(number(sets[1]), number(first) + 2);
  EXPECT_EQ(sets[1].remote_patterns, std::vector<std::string>{"http://localhost:8080/*"});
  EXPECT_EQ(allowed_for_page("http://localhost:8080/x").size(), server_commands);
  for (const char* left : {"https://docs.example.org/", "https://docs.example.org/x?y#z"}) {
    EXPECT_EQ(allowed_for_page(left), std::vector<std::string>{}) << left;
  }
  EXPECT_EQ(allowed_for(Caller{"main", "main", true, std::nullopt}), k_builtin_only);
  // A name stays known after the switch even though the server left may no longer call it: the two
  // remaining sets together still cover every callable.
  for (const auto& name : all_callables()) EXPECT_TRUE(fake.permissions().knows(name)) << name;

  shell.server_access().grant(fake.permissions(), "https://docs.example.org");
  sets = fake.permissions().sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(number(sets[1]), number(first) + 3) << "a new set, not the old one again";
  // Builds the set that this origin and number should give, without touching the store, to compare
  // with the one the grant put there.
  const auto expected = shell.server_access().permission_set("https://docs.example.org", number(sets[1]));
  EXPECT_EQ(sets[1].permissions, expected.permissions);
  EXPECT_EQ(sets[1].remote_patterns, expected.remote_patterns);
  EXPECT_EQ(sets[1].windows, expected.windows);
  EXPECT_EQ(allowed_for_page("https://docs.example.org/x").size(), server_commands);
  EXPECT_EQ(allowed_for_page("http://localhost:8080/x"), std::vector<std::string>{});
}

// The prefix includes the hyphen and counts only at the start of an identifier. So "client-0"
// goes, while "clients" and "other-client-1" stay, and the new set is placed at the end.
TEST(PermissionStore, ReplacesOnlyTheSetsOfItsPrefix) {
  platform::PermissionStore store;
  // The sets differ only in identifier and origin, so a page from each origin tells which set is
  // still in force.
  const auto set = [](std::string identifier, std::string origin) {
    platform::PermissionSet made;
    made.identifier = std::move(identifier);
    made.remote_patterns = {origin + "/*"};
    made.windows = {"main"};
    made.permissions = {"allow-open-url"};
    return made;
  };
  store.add(set("client-0", "https://a.example"));
  store.add(set("clients", "https://b.example"));
  store.add(set("other-client-1", "https://c.example"));
  store.replace("client-", set("client-1", "https://d.example"));
  std::vector<std::string> identifiers;
  for (const auto& kept : store.sets()) identifiers.push_back(kept.identifier);
  EXPECT_EQ(identifiers, (std::vector<std::string>{"clients", "other-client-1", "client-1"}));
  const auto allows = [&](const char* page) {
    return store.allows("open_url", Caller{"main", "main", false, url::Url::parse(page)});
  };
  // The origin of the replaced set has lost its right, which shows that replacing affects the
  // answers and not just the list of identifiers.
  EXPECT_FALSE(allows("https://a.example/"));
  EXPECT_TRUE(allows("https://b.example/"));
  EXPECT_TRUE(allows("https://c.example/"));
  EXPECT_TRUE(allows("https://d.example/"));
}

// The toolkit tells an unknown name from a refused one by this: names are compared exactly, so a
// misspelling that maps to the same permission text is still unknown.
TEST_F(PermissionMatrix, KnowsExactlyTheCommandsItsSetsGrant) {
  for (const auto& name : all_callables()) EXPECT_TRUE(fake.permissions().knows(name)) << name;
  // With its hyphen "server-info" would give the same permission text as server_info, yet it is
  // not a command. The permission's own name, a shortened name, the empty one and one with a
  // trailing space are unknown as well.
  for (const char* name : {"server-info", "Server_Info", "open", "allow-open-url", "", "listen "}) {
    EXPECT_FALSE(fake.permissions().knows(name)) << name;
  }
}

TEST(ServerSet, HasTheExactFieldsAndTheEventPermissionsInTheirPlace) {
  // Declared before the event permissions, after them, and one granted to the built-in pages only.
  const auto command = [](const char* name, platform::GrantedTo who) {
    return platform::CommandDeclaration{.name = name, .granted_to = who, .run = platform::LoopCommand()};
  };
  const platform::CommandDeclarations before = {
      command("open_document", platform::GrantedTo::server_pages),
      command("server_info", platform::GrantedTo::builtin_pages),
      command("sign_in_in_browser", platform::GrantedTo::server_pages)};
  const platform::CommandDeclarations after = {command("choose_server", platform::GrantedTo::server_pages)};
  const server::ServerAccess access(shell::server_permissions(before, after));
  const auto set = access.permission_set("https://docs.example.org", 7);
  EXPECT_EQ(set.identifier, "client-7");
  EXPECT_EQ(set.description, "");
  EXPECT_FALSE(set.builtin_pages);
  EXPECT_EQ(set.remote_patterns, std::vector<std::string>{"https://docs.example.org/*"});
  EXPECT_EQ(set.windows, std::vector<std::string>{"main"});
  EXPECT_EQ(set.permissions,
            (std::vector<std::string>{"allow-open-document", "allow-sign-in-in-browser", "allow-listen",
                                      "allow-unlisten", "allow-choose-server"}));
}

// The set fits the caller in every other way, being for built-in pages in the main window, so only
// the permission texts can be the reason for a refusal. Each of them misses "allow-open-url" by a
// little: another verb, no command, no prefix, underscores, or a hyphen at the end.
TEST(PermissionStore, DenyAndUnknownPermissionsGrantNothing) {
  platform::PermissionStore store;
  platform::PermissionSet set;
  set.identifier = "odd";
  set.builtin_pages = true;
  set.windows = {"main"};
  set.permissions = {"deny-open-url", "allow-", "open-url", "allow_open_url", "allow-open-url-"};
  store.add(set);
  const Caller setup_page{"main", "main", true, std::nullopt};
  for (const auto& name : all_callables()) EXPECT_FALSE(store.allows(name, setup_page)) << name;
  // The empty command needs its own check: prefixing it with "allow-" gives exactly the second
  // permission of the set, and it must be refused all the same.
  EXPECT_FALSE(store.allows("", setup_page));
  // The store keeps a set that grants nothing; its texts are not checked when it is added.
  EXPECT_EQ(store.sets().size(), 1u);
}

TEST(PermissionNames, FollowTheCommandNames) {
  const struct {
    const char* command;
    const char* allow;
  } cases[] = {
      {"server_info", "allow-server-info"},     {"sign_in_in_browser", "allow-sign-in-in-browser"},
      {"open_document", "allow-open-document"}, {"listen", "allow-listen"},
      {"unlisten", "allow-unlisten"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::allow_permission_for(c.command), c.allow) << c.command;
  // Each declared command's own permission grants that command and no other.
  const platform::Caller setup_page{"main", "main", true, std::nullopt};
  // Tries each declared command's permission against all declared commands. If two names led to
  // the same permission text, granting one would grant the other, and the comparison below would
  // fail for that pair.
  for (const auto& command : declared()) {
    // A new store each time, so that no permission from an earlier command is left in it.
    platform::PermissionStore store;
    platform::PermissionSet set;
    set.identifier = "one";
    set.builtin_pages = true;
    set.windows = {"main"};
    set.permissions = {platform::allow_permission_for(command.name)};
    store.add(set);
    for (const auto& other : declared()) {
      EXPECT_EQ(store.allows(other.name, setup_page), other.name == command.name)
          << command.name << " " << other.name;
    }
  }
}

TEST(PatternMatches, JudgesOriginAndPathOnTheParsedForms) {
  const struct {
    const char* pattern;
    const char* page;
    bool matches;
  } cases[] = {
      {"https://docs.example.org/*", "https://docs.example.org/", true},
      {"https://docs.example.org/*", "https://docs.example.org", true},
      {"https://docs.example.org/*", "https://Docs.Example.ORG/a/b?c#d", true},
      {"https://docs.example.org/*", "https://docs.example.org:443/", true},
      {"https://docs.example.org/*", "https://docs.example.org:8443/", false},
      {"https://docs.example.org/*", "http://docs.example.org/", false},
      {"https://docs.example.org/*", "https://docs.example.org.evil.test/", false},
      {"https://docs.example.org/*", "https://docs.example.org@evil.test/", false},
      {"https://docs.example.org/*", "https://evil.test/docs.example.org/", false},
      {"https://docs.example.org/*", "wss://docs.example.org/", false},
      {"https://docs.example.org:8443/*", "https://docs.example.org:8443/x", true},
      {"https://docs.example.org:8443/*", "https://docs.example.org/x", false},
      {"http://[::1]:3000/*", "http://[0:0::1]:3000/x", true},
      {"https://docs.example.org/app/*", "https://docs.example.org/app/x", true},
      {"https://docs.example.org/app/*", "https://docs.example.org/app/", true},
      {"https://docs.example.org/app/*", "https://docs.example.org/app", false},
      {"https://docs.example.org/app/*", "https://docs.example.org/apps/x", false},
      {"https://docs.example.org/app/*", "https://docs.example.org/app/../x", false},
      {"https://docs.example.org/app*", "https://docs.example.org/app/x", true},
      {"https://docs.example.org/app*", "https://docs.example.org/application", false},
      {"https://docs.example.org/app", "https://docs.example.org/app", true},
      {"https://docs.example.org/app", "https://docs.example.org/app/x", false},
      // Non-special schemes have opaque ("null") origins; they are told apart by host and port.
      {"dezara://notes/*", "dezara://notes/index.html", true},
      {"dezara://notes/*", "dezara://other/index.html", false},
      {"dezara://notes/*", "dezara://notes:1/index.html", false},
      {"dezara://notes/*", "other://notes/index.html", false},
      // A blob: address has its creator's origin but an opaque path, which lies under no folder.
      {"blob:https://docs.example.org/*", "blob:https://docs.example.org/x", false},
      {"https://docs.example.org/*", "blob:https://docs.example.org/x", false},
      {"data:*", "data:text/html,x", false},
      {"about:*", "about:blank", false},
      {"file:///*", "file:///etc/passwd", false},
      {"not a pattern*", "https://docs.example.org/", false},
      {"", "https://docs.example.org/", false},
  };
  for (const auto& c : cases) {
    auto page = url::Url::parse(c.page);
    // The page has to parse before it is dereferenced below. The pattern is passed as text, and
    // one that is empty or does not parse matches nothing instead of raising an error.
    ASSERT_TRUE(page) << c.page;
    EXPECT_EQ(platform::pattern_matches(c.pattern, *page), c.matches) << c.pattern << " vs " << c.page;
  }
}

}  // namespace
}  // namespace qen
