#include "platform/connecting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qen::platform {
namespace {

constexpr std::string_view k_builtin = "qen://localhost";

TEST(Connecting, OnlyALoadThatLeavesABuiltInPageOrNothingForAServerConnects) {
  const struct {
    std::string address, shown;
    bool connects;
  } cases[] = {
      // At start, from the setup page, from the error page, from a blocked port's blank page.
      {"https://docs.example.org/", "", true},
      {"https://docs.example.org/", "qen://localhost/index.html", true},
      {"http://127.0.0.1:8080/", "qen://localhost/error.html#0123", true},
      {"https://docs.example.org/", "about:blank", true},
      // The server's own navigations, and a server's page that sends the view to another site.
      {"https://docs.example.org/a", "https://docs.example.org/", false},
      {"https://sso.example.org/", "https://docs.example.org/", false},
      // Built-in pages are never a connection, from wherever.
      {"qen://localhost/index.html", "https://docs.example.org/", false},
      {"qen://localhost/error.html#0123", "", false},
      {"qen://localhost/index.html", "qen://localhost/error.html#0123", false},
      // A look-alike of the built-in origin is a server like any other.
      {"qen://localhost.evil/index.html", "qen://localhost/index.html", true},
      {"https://docs.example.org/", "qen://localhost.evil/index.html", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connects_to_server(c.address, c.shown, k_builtin), c.connects)
        << "'" << c.address << "' from '" << c.shown << "'";
  }
}

TEST(Connecting, NamesTheServerAsTheSetupPageShowsIt) {
  const struct {
    std::string address, named;
  } cases[] = {
      {"https://docs.example.org/", "docs.example.org"},
      {"https://docs.example.org:8443/a?b#c", "docs.example.org:8443"},
      {"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(server_as_named(c.address), c.named) << c.address;
}

TEST(Connecting, ABuiltInPageIsKnownByItsPathWhateverItsQueryOrFragment) {
  const std::string setup = "qen://localhost/index.html";
  EXPECT_TRUE(shows_page("qen://localhost/index.html", setup));
  EXPECT_TRUE(shows_page("qen://localhost/index.html?x#y", setup));
  EXPECT_FALSE(shows_page("qen://localhost/error.html", setup));
  EXPECT_FALSE(shows_page("qen://localhost.evil/index.html", setup));
  EXPECT_FALSE(shows_page("http://localhost/index.html", setup));
  EXPECT_FALSE(shows_page("", setup));
}

}  // namespace
}  // namespace qen::platform
