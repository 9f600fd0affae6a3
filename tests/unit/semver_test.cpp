#include "updates/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/identity.hpp"

namespace qen::updates {
namespace {

std::strong_ordering order(const std::string& a, const std::string& b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  if (!va || !vb) {
    ADD_FAILURE() << "not a version: " << (va ? b : a);
    return std::strong_ordering::equal;
  }
  return precedence(*va, *vb);
}

TEST(SemVer, ReadsExactlyTheStandardsForm) {
  for (const char* good :
       {"0.0.0", "1.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "99999999999999999999999.999999999999999999.99999999999999999",
        "1.0.0-0a", "1.0.0+0.01"}) {
    EXPECT_TRUE(parse_semver(good)) << good;
  }
  for (const char* bad : {"",
                          "1",
                          "1.0",
                          "1.0.0.0",
                          "v1.0.0",
                          " 1.0.0",
                          "1.0.0 ",
                          "01.0.0",
                          "1.02.0",
                          "1.0.00",
                          "1.0.0-",
                          "1.0.0+",
                          "1.0.0-01",
                          "1.0.0-alpha..1",
                          "1.0.0-alpha.",
                          "1.0.0+a..b",
                          "1.0.0-a_b",
                          "1.0.0+é",
                          "-1.0.0",
                          "1.-0.0",
                          "1.0.0-a+b+c",
                          "a.b.c",
                          "1..0",
                          "1.0.0\n"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  const auto v = parse_semver("1.2.3-rc.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, "1");
  EXPECT_EQ(v->minor, "2");
  EXPECT_EQ(v->patch, "3");
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
}

TEST(SemVer, PrecedenceFollowsTheStandardsChain) {
  // Each is lower than the next; every pair is compared both ways.
  const std::vector<std::string> ascending = {"0.9.99",
                                              "1.0.0-0",
                                              "1.0.0-2",
                                              "1.0.0-10",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0",
                                              "1.0.1-alpha",
                                              "1.0.1",
                                              "1.0.10",
                                              "1.2.0",
                                              "1.10.0",
                                              "2.0.0",
                                              "2.1.0",
                                              "2.1.1",
                                              "10.0.0",
                                              "99999999999999999999.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(order(ascending[i], ascending[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
}

TEST(SemVer, BuildMetadataIsIgnored) {
  EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0+a", "1.0.0"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0-rc.1"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0-rc.1+zzz", "1.0.0"), std::strong_ordering::less);
}

TEST(SemVer, AgainstTheRunningVersion) {
  const std::string running(identity::version);
  EXPECT_EQ(running, "1.0.0");
  EXPECT_EQ(order("1.0.1", running), std::strong_ordering::greater);
  EXPECT_EQ(order("1.0.0", running), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0+build.2", running), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.1-beta", running), std::strong_ordering::greater);
  EXPECT_EQ(order("1.0.0-rc.9", running), std::strong_ordering::less);
  EXPECT_EQ(order("0.99.0", running), std::strong_ordering::less);
}

}  // namespace
}  // namespace qen::updates
