#include "server/server_setting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace qen::server {
namespace {

struct AddressCase {
  std::string text;
  std::string expected;  // the origin, or the error text
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c) {
  return os << testing::PrintToString(c.text);
}

class NormalizeServerAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(NormalizeServerAddress, GivesTheOriginOrTheError) {
  Result<std::string> origin = normalize_server_address(GetParam().text);
  EXPECT_EQ(origin ? *origin : origin.error_text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, NormalizeServerAddress,
    testing::Values(
        AddressCase{"docs.example.org", "https://docs.example.org"},
        AddressCase{"  HTTPS://Docs.Example.ORG:443/start/page?x=1#top  ", "https://docs.example.org"},
        AddressCase{"  HTTPS://Docs.Example.ORG:8443/start/page?x=1#top  ", "https://docs.example.org:8443"},
        AddressCase{"localhost:3000", "https://localhost:3000"},
        AddressCase{"https://user:secret@docs.example.org/", "https://docs.example.org"},
        // trimmed by the whole White_Space set, not only ASCII
        AddressCase{"\xE3\x80\x80\xC2\xA0\tdocs.example.org\xE2\x80\xA9\xC2\x85\n",
                    "https://docs.example.org"},
        AddressCase{"https://b\xC3\xBC"
                    "cher.example",
                    "https://xn--bcher-kva.example"},
        AddressCase{"https://[::1]", "https://[::1]"},
        AddressCase{"http://localhost:8080/app", "http://localhost:8080"},
        AddressCase{"http://127.0.0.1", "http://127.0.0.1"},
        AddressCase{"http://[::1]:3000", "http://[::1]:3000"},
        // loopback is judged on the parsed host, and the default port is dropped
        AddressCase{"HTTP://LOCALHOST:80/", "http://localhost"},
        AddressCase{"http://127.1", "http://127.0.0.1"},
        AddressCase{"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
        AddressCase{"http://localhost:443", "http://localhost:443"}));

INSTANTIATE_TEST_SUITE_P(
    Refused, NormalizeServerAddress,
    testing::Values(AddressCase{"http://docs.example.org", "insecure"},
                    AddressCase{"http://127.0.0.2", "insecure"}, AddressCase{"http://0.0.0.0", "insecure"},
                    AddressCase{"http://localhost.", "insecure"}, AddressCase{"http://[::2]", "insecure"},
                    // the scheme is checked before the host
                    AddressCase{"ftp://docs.example.org", "insecure"},
                    AddressCase{"file:///C:/x", "insecure"}, AddressCase{"ws://localhost", "insecure"},
                    AddressCase{"javascript://x", "insecure"}, AddressCase{"", "invalid"},
                    AddressCase{" \t\xE2\x80\x83 ", "invalid"}, AddressCase{"https://", "invalid"},
                    AddressCase{"docs.example.org:abc", "invalid"},
                    // "://" inside the query is enough to get no "https://" in front
                    AddressCase{"docs.example.org/?next=https://x", "invalid"},
                    AddressCase{"https://exa mple.org", "invalid"}));

TEST(DefaultServerOrigin, IsAnOriginItself) {
  std::string origin = default_server_origin();
  Result<std::string> again = normalize_server_address(origin);
  ASSERT_TRUE(again.ok()) << origin << ": " << again.error_text();
  EXPECT_EQ(*again, origin);
}

struct FileCase {
  std::string name;
  std::optional<std::string> content;   // no server.json at all when missing
  std::optional<std::string> expected;  // the default origin when missing
};

std::ostream& operator<<(std::ostream& os, const FileCase& c) { return os << c.name; }

class CurrentServerOrigin : public testing::TestWithParam<FileCase> {};

TEST_P(CurrentServerOrigin, ReadsTheFileAndLeavesItAlone) {
  test::TempDir dir;
  if (GetParam().content) dir.write(k_server_file, *GetParam().content);
  EXPECT_EQ(current_server_origin(dir.path()), GetParam().expected.value_or(default_server_origin()));
  if (GetParam().content) {
    EXPECT_EQ(dir.read(k_server_file), *GetParam().content);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / k_server_file));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, CurrentServerOrigin,
    testing::Values(FileCase{"chosen", R"({"url":"https://docs.example.org"})", "https://docs.example.org"},
                    FileCase{"full address and another member", R"({"url":"docs.example.org/x","theme":[1]})",
                             "https://docs.example.org"},
                    FileCase{"hand-edited", "{\n  \"url\": \"https://docs.example.org/start/\"\n}\n",
                             "https://docs.example.org"},
                    FileCase{"loopback", R"({"url":"http://localhost:8080"})", "http://localhost:8080"},
                    FileCase{"missing", std::nullopt, std::nullopt}, FileCase{"empty", "", std::nullopt},
                    FileCase{"number", R"({"url":42})", std::nullopt}, FileCase{"array", "[]", std::nullopt},
                    FileCase{"positional", R"(["https://docs.example.org"])", std::nullopt},
                    FileCase{"string", R"("https://docs.example.org")", std::nullopt},
                    FileCase{"null", R"({"url":null})", std::nullopt},
                    FileCase{"other key", R"({"URL":"https://docs.example.org"})", std::nullopt},
                    FileCase{"insecure", R"({"url":"http://docs.example.org"})", std::nullopt},
                    FileCase{"invalid", R"({"url":""})", std::nullopt},
                    FileCase{"not UTF-8", "{\"url\":\"https://docs.example.org/\xFF\"}", std::nullopt},
                    FileCase{"key twice", R"({"url":"https://docs.example.org","url":"https://b.example"})",
                             std::nullopt},
                    FileCase{"trailing text", R"({"url":"https://docs.example.org"}x)", std::nullopt},
                    FileCase{"half written", R"({"url":"https://docs.exa)", std::nullopt}));

TEST(CurrentServerOrigin, UnusableDirectoryGivesTheDefault) {
  test::TempDir dir;
  EXPECT_EQ(current_server_origin(Result<std::filesystem::path>(fail("no data directory"))),
            default_server_origin());
  EXPECT_EQ(current_server_origin(dir / "missing"), default_server_origin());
  std::filesystem::create_directory(dir / k_server_file);
  EXPECT_EQ(current_server_origin(dir.path()), default_server_origin());
}

}  // namespace
}  // namespace qen::server
