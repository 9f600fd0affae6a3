#include "platform/error_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace qen::platform {
namespace {

constexpr std::string_view k_origin = "qen://localhost";

// The page reads its query the way URLSearchParams does: whatever the texts hold, each comes back
// whole under its own name, and no text adds a parameter.
TEST(ErrorPageAddress, EachTextComesBackWholeUnderItsOwnName) {
  const LoadFailure cases[] = {
      {"http://127.0.0.1:8080/", "Could not connect to 127.0.0.1: Connection refused"},
      {"https://docs.example.org/a?x=1&reason=forged&kind=timeout#&address=javascript:alert(1)",
       "a+b=c&d %41"},
      {"http://[::1]:1/%3Cscript%3E",
       "Error resolving \u201cd\u00f6cs.example\u201d: Name or service not known"},
      {"https://docs.example.org/slow", "", LoadFailure::Kind::timeout},
      {"http://127.0.0.1:6000/", "", LoadFailure::Kind::blocked},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.address);
    const std::string address = error_page_address(k_origin, failure);
    auto parsed = url::Url::parse(address);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tuple_origin(), std::string(k_origin));
    EXPECT_EQ(parsed->pathname(), "/error.html");
    EXPECT_EQ(parsed->hash(), "") << "a text started the address's fragment";
    std::string_view search = parsed->search();
    search.remove_prefix(1);
    auto pairs = url::parse_form_urlencoded(search);
    ASSERT_EQ(pairs.size(), 2u) << address;
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"address", failure.address}));
    const std::pair<std::string, std::string> why =
        failure.kind == LoadFailure::Kind::engine
            ? std::pair<std::string, std::string>{"reason", failure.reason}
        : failure.kind == LoadFailure::Kind::timeout ? std::pair<std::string, std::string>{"kind", "timeout"}
                                                     : std::pair<std::string, std::string>{"kind", "blocked"};
    EXPECT_EQ(pairs[1], why);
  }
}

TEST(ErrorPageRetry, OnlyTheErrorPagesOwnHttpAddressIsATarget) {
  auto page_for = [](const std::string& failed) {
    return error_page_address(k_origin, LoadFailure{failed, "refused"});
  };
  struct Case {
    std::string shown;
    std::optional<std::string> retry;
  };
  const Case cases[] = {
      {page_for("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/"},
      {page_for("https://docs.example.org/a?b=1#c"), "https://docs.example.org/a?b=1#c"},
      {page_for("javascript:alert(1)"), std::nullopt},
      {page_for("qen://localhost/index.html"), std::nullopt},
      {page_for("file:///etc/passwd"), std::nullopt},
      {page_for("not an address"), std::nullopt},
      {"qen://localhost/error.html", std::nullopt},
      // The same query on any other page, or on another origin, names nothing to load.
      {"qen://localhost/index.html?address=http%3A%2F%2F127.0.0.1%2F", std::nullopt},
      {"http://127.0.0.1:8080/error.html?address=http%3A%2F%2F127.0.0.1%2F", std::nullopt},
      {"qen://localhost.evil/error.html?address=http%3A%2F%2F127.0.0.1%2F", std::nullopt},
      // The first address counts, as the page itself reads it.
      {"qen://localhost/error.html?address=http%3A%2F%2Fa.example%2F&address=http%3A%2F%2Fb.example%2F",
       "http://a.example/"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_address(c.shown, k_origin), c.retry) << c.shown;
  }
}

}  // namespace
}  // namespace qen::platform
