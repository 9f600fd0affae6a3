#include "updates/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qen::updates {
namespace {

constexpr const char* k_entry = R"({"url":"https://dl.example/qen-1.0.1","signature":"c2ln"})";

std::string manifest(const std::string& members) { return "{" + members + "}"; }

TEST(UpdateManifest, ReadsAFullManifest) {
  const auto m = parse_manifest(R"({"version":"1.0.1","notes":" Fixes.\n","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://dl.example/x.exe","signature":"d2lu"},
                 "linux-x86_64":{"url":"https://dl.example/qen-1.0.1","signature":"c2ln"}}})",
                                "linux-x86_64");
  ASSERT_TRUE(m) << m.error_text();
  EXPECT_EQ(m->release.version, "1.0.1");
  EXPECT_EQ(m->release.semver.patch, "1");
  EXPECT_EQ(m->release.notes, " Fixes.\n");
  EXPECT_EQ(m->release.pub_date, "2026-12-01T10:00:00Z");
  ASSERT_TRUE(m->package);
  EXPECT_EQ(m->package->url, "https://dl.example/qen-1.0.1");
  EXPECT_EQ(m->package->signature, "c2ln");
}

TEST(UpdateManifest, TheBuildsOwnTarget) {
#ifdef _WIN32
  EXPECT_EQ(k_platform_target, "windows-x86_64");
#else
  EXPECT_EQ(k_platform_target, "linux-x86_64");
#endif
}

TEST(UpdateManifest, Table) {
  struct Case {
    std::string text;
    bool ok;
    bool has_package;
  };
  const std::string entry = std::string(R"("platforms":{"linux-x86_64":)") + k_entry + "}";
  const Case cases[] = {
      {manifest(R"("version":"1.0.1",)" + entry), true, true},
      // No entry for this target, or no platforms at all: a release without a package.
      {manifest(R"("version":"1.0.1")"), true, false},
      {manifest(R"("version":"1.0.1","platforms":{})"), true, false},
      {manifest(std::string(R"("version":"1.0.1","platforms":{"darwin-aarch64":)") + k_entry + "}"), true,
       false},
      {manifest(R"("version":"1.0.1","platforms":{"darwin-aarch64":7})"), true, false},
      // Unknown members are ignored.
      {manifest(R"("version":"1.0.1","extra":[1],)" + entry), true, true},
      {manifest(R"("version":"1.0.1","notes":"","pub_date":"",)" + entry), true, true},
      // null for an optional member reads as leaving it out.
      {manifest(R"("version":"1.0.1","notes":null,"pub_date":null,)" + entry), true, true},
      {manifest(R"("version":null,)" + entry), false, false},
      // Unreadable: not JSON, not an object, duplicate keys, trailing text.
      {"", false, false},
      {"[]", false, false},
      {"\"1.0.1\"", false, false},
      {manifest(R"("version":"1.0.1","version":"1.0.2")"), false, false},
      {manifest(R"("version":"1.0.1")") + "x", false, false},
      // The version: present, a string, a semantic version.
      {manifest(entry), false, false},
      {manifest(R"("version":101,)" + entry), false, false},
      {manifest(R"("version":"v1.0.1",)" + entry), false, false},
      {manifest(R"("version":"1.0",)" + entry), false, false},
      // Optional members of the wrong type.
      {manifest(R"("version":"1.0.1","notes":5,)" + entry), false, false},
      {manifest(R"("version":"1.0.1","pub_date":{},)" + entry), false, false},
      {manifest(R"("version":"1.0.1","platforms":[])"), false, false},
      // This target's entry, broken.
      {manifest(R"("version":"1.0.1","platforms":{"linux-x86_64":"https://dl.example/q"})"), false, false},
      {manifest(R"("version":"1.0.1","platforms":{"linux-x86_64":{"url":"https://dl.example/q"}})"), false,
       false},
      {manifest(R"("version":"1.0.1","platforms":{"linux-x86_64":{"signature":"c2ln"}})"), false, false},
      {manifest(R"("version":"1.0.1","platforms":{"linux-x86_64":{"url":1,"signature":"c2ln"}})"), false,
       false},
  };
  for (const auto& c : cases) {
    const auto m = parse_manifest(c.text, "linux-x86_64");
    ASSERT_EQ(m.ok(), c.ok) << c.text << (m ? "" : " -> " + m.error_text());
    if (m) {
      EXPECT_EQ(m->package.has_value(), c.has_package) << c.text;
    }
  }
}

}  // namespace
}  // namespace qen::updates
