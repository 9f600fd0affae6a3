/*
 * Checks how a failed load is handed to the error page and how the user can get back from it. The
 * page's address carries only a secret in its fragment, and shows_failure compares a shown address
 * with that secret before the failure may appear there. The failure's own words travel separately,
 * as a JSON record with the address, kind, reason and ownership. retry_address then decides
 * whether the failed address may be opened again. The tests share nothing but two constants, so
 * they can run in any order.
 */
#include "platform/error_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "url/url.hpp"

namespace qen::platform {
namespace {

// Has no slash at its end, as the page's path "/error.html" follows it directly in the expected
// address.
constexpr std::string_view k_origin = "qen://localhost";
constexpr std::string_view k_secret = "0123456789abcdef0123456789abcdef";

// The page's address names the record and nothing else: no word of the failure is in it.
TEST(ErrorPageAddress, CarriesOnlyTheSecretInItsFragment) {
  const std::string address = error_page_address(k_origin, k_secret);
  EXPECT_EQ(address, "qen://localhost/error.html#0123456789abcdef0123456789abcdef");
  // The address just built must be accepted by the check, which ties the two functions to the same
  // format.
  EXPECT_TRUE(shows_failure(address, k_origin, k_secret));
}

TEST(ErrorPageAddress, OnlyTheErrorPageOpenedWithTheSecretShowsTheFailure) {
  // The refused rows with a secret each alter the good address: fragment missing, empty, wrong in
  // its last digit or one digit too long, a query added, another page, or a host that only begins
  // like the origin.
  const struct {
    std::string shown;
    // Varies because an empty secret means there is no record. It would equal the empty fragment
    // of "error.html#", so a plain comparison of the two is not enough.
    std::string_view secret;
    bool shows;
  } cases[] = {
      {"qen://localhost/error.html#0123456789abcdef0123456789abcdef", k_secret, true},
      {"qen://localhost/error.html", k_secret, false},
      {"qen://localhost/error.html#", k_secret, false},
      {"qen://localhost/error.html#0123456789abcdef0123456789abcdee", k_secret, false},
      {"qen://localhost/error.html#0123456789abcdef0123456789abcdef0", k_secret, false},
      {"qen://localhost/error.html?address=x#0123456789abcdef0123456789abcdef", k_secret, false},
      {"qen://localhost/index.html#0123456789abcdef0123456789abcdef", k_secret, false},
      {"qen://localhost.evil/error.html#0123456789abcdef0123456789abcdef", k_secret, false},
      {"http://127.0.0.1:8080/error.html#0123456789abcdef0123456789abcdef", k_secret, false},
      // No record: no page shows one, however it is addressed.
      {"qen://localhost/error.html#", "", false},
      {"qen://localhost/error.html", "", false},
      {"", k_secret, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_failure(c.shown, k_origin, c.secret), c.shows) << c.shown << " / " << c.secret;
  }
}

// Each text comes back whole under its own name, whatever it holds.
TEST(FailureRecord, HoldsTheAddressAndWhyAsThePageReadsThem) {
  const struct {
    // Rows that leave out the kind expect "engine". The second row's address holds
    // "&reason=forged&kind=timeout" and a quote with a brace, which must stay text inside the
    // address and not become fields of the record.
    LoadFailure failure;
    std::string kind;
  } cases[] = {
      {{"http://127.0.0.1:8080/", "Could not connect to 127.0.0.1: Connection refused"}, "engine"},
      {{"https://docs.example.org/a?x=1&reason=forged&kind=timeout#\"}", "a\"b</script>\n"}, "engine"},
      {{"http://[::1]:1/%3Cscript%3E",
        "Error resolving \u201cd\u00f6cs.example\u201d: Name or service not known"},
       "engine"},
      {{"https://docs.example.org/slow", "", LoadFailure::Kind::timeout}, "timeout"},
      {{"http://127.0.0.1:6000/", "", LoadFailure::Kind::blocked}, "blocked"},
      {{"https://nowhere.example/", "Error resolving \u201cnowhere.example\u201d: Name or service not known",
        LoadFailure::Kind::name_not_found},
       "name"},
      {{"http://127.0.0.1:1/", "Could not connect to 127.0.0.1: Connection refused",
        LoadFailure::Kind::refused},
       "refused"},
      {{"https://127.0.0.1:8443/", "Unacceptable TLS certificate", LoadFailure::Kind::tls}, "tls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.address);
    auto record = json::parse_strict(failure_record_json(c.failure));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["address"], c.failure.address);
    EXPECT_EQ((*record)["kind"], c.kind);
    // No row sets own, so this checks its default; the case after the loop covers false.
    EXPECT_EQ((*record)["own"], true);
    // The engine's text whenever it gave one, kept as it came.
    if (!c.failure.reason.empty()) {
      EXPECT_EQ((*record)["reason"], c.failure.reason);
    } else {
      // An empty reason leaves the key out altogether instead of writing an empty string, as in
      // the timeout and blocked rows.
      EXPECT_FALSE(record->contains("reason"));
    }
  }
  LoadFailure elsewhere{"https://sso.example.net/", "x"};
  elsewhere.own = false;
  EXPECT_EQ((*json::parse_strict(failure_record_json(elsewhere)))["own"], false);
}

TEST(ErrorPageRetry, OnlyAnHttpFailedAddressIsATarget) {
  const struct {
    std::string address;
    std::optional<std::string> retry;
  } cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"https://docs.example.org/a?b=1#c", "https://docs.example.org/a?b=1#c"},
      {"HTTPS://Docs.Example.ORG/a b", "https://docs.example.org/a%20b"},
      {"javascript:alert(1)", std::nullopt},
      {"qen://localhost/index.html", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_address(LoadFailure{c.address, "refused"}), c.retry) << c.address;
  }
}

}  // namespace
}  // namespace qen::platform
