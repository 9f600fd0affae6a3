/*
 * Checks the rules for app ids, file names and manifests, and then the store that relies on them.
 * A manifest's text goes through parse_app_files, and app_files_json writes the result back in one
 * fixed form, which is what the tests compare. The Store tests plant folders and manifests below
 * the fake's data folder and ask web_apps_kept, is_installed and web_app_files about them. What is
 * broken or absent shows there as an empty list, false or null, not as an error.
 */
#include "web_apps/app_store.hpp"

#include <gtest/gtest.h>

#include "support/fake_toolkit.hpp"

namespace qen::web_apps {
namespace {

namespace fs = std::filesystem;

// An id has 1 to 63 characters: 63 pass and 64 fail. That is also the longest label DNS allows,
// and the id stands as a label in the https address of an app.
TEST(AppId, AcceptsLowerCaseLettersDigitsAndInnerDashes) {
  EXPECT_TRUE(is_app_id("a"));
  EXPECT_TRUE(is_app_id("notes-2"));
  EXPECT_TRUE(is_app_id("0"));
  EXPECT_TRUE(is_app_id(std::string(63, 'a')));
  // The length 3 keeps the NUL inside the string; without it the constructor would stop at "a",
  // which is a valid id.
  for (const std::string& bad :
       {std::string(), std::string(64, 'a'), std::string("-abc"), std::string("Abc"), std::string("a_b"),
        std::string("a.b"), std::string("a b"), std::string("\xc3\xa4"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_app_id(bad)) << bad;
  }
}

// Dots are refused only as a whole segment, so "a..b" and ".hidden" pass. Spaces may stand beside
// an inner slash ("a /b") but not at either end of the whole name.
TEST(AppFileName, IsARelativePathThatCannotClimbOut) {
  for (const char* good : {"index.html", "a/b/c.js", "fonts/Open Sans.woff2", "a /b", "a/ b",
                           "\xc3\xa4pfel.png", "a..b", ".hidden", "a/.b/c"}) {
    EXPECT_TRUE(is_app_file_name(good)) << good;
  }
  // Backslash and colon are refused because Windows reads them as a separator and as a drive or
  // stream mark. The "\x1f" case is split in two literals, since a hex escape would take the
  // following "a" as one more digit.
  for (const std::string& bad :
       {std::string(), std::string("/a"), std::string("a/"), std::string("a//b"), std::string("./a"),
        std::string("a/../b"), std::string(".."), std::string("."), std::string("a\\b"), std::string("c:x"),
        std::string("a\0b", 3),
        // What the URL parser drops or strips: tabs and newlines anywhere, controls and spaces at
        // the ends, which would make "\x01/\t/evil.example/x" the address //evil.example/x.
        std::string("\x01/\t/evil.example/app/x.js"), std::string("a\tb"), std::string("a\nb"),
        std::string("a\rb"),
        std::string("\x1f"
                    "a"),
        std::string("a\x7f"), std::string(" a"), std::string("a "), std::string("a/b "), std::string(" ")}) {
    EXPECT_FALSE(is_app_file_name(bad)) << bad;
  }
}

TEST(AppFiles, ReadsTheRecordWithinItsLimits) {
  // Gives n different names, f0 to f(n-1), to test the limit on the number of files from both
  // sides.
  auto files_of = [](std::size_t n) {
    Json files = Json::array();
    for (std::size_t i = 0; i < n; ++i) files.push_back("f" + std::to_string(i));
    return files;
  };
  // A manifest is an object, or an array of exactly version, start and files in that order.
  // Unknown members are dropped and a null start is left out, so both spellings are written back
  // alike. "keep" marks texts that must be accepted but whose output is not compared. The pairs at
  // the limits are 100 and 101 bytes of version, k_max_files and one more, and 500 and 501 bytes
  // of file name. A repeated key or text after the end makes the whole manifest invalid.
  const struct {
    std::string text;
    const char* written;  // null: not a manifest
  } cases[] = {
      {R"({"version":"1","start":"index.html","files":["index.html"]})",
       R"({"version":"1","start":"index.html","files":["index.html"]})"},
      {R"({"files":["a"],"name":"Notes","version":"2"})", R"({"version":"2","files":["a"]})"},
      {R"({"version":"1","start":null,"files":["a"]})", R"({"version":"1","files":["a"]})"},
      {R"(["1","s",["a"]])", R"({"version":"1","start":"s","files":["a"]})"},
      {R"(["1",null,["a"]])", R"({"version":"1","files":["a"]})"},
      {R"( {"version":"1","files":["a"]} )", R"({"version":"1","files":["a"]})"},
      {Json{{"version", std::string(100, 'v')}, {"files", {"a"}}}.dump(), "keep"},
      {Json{{"version", "1"}, {"files", files_of(k_max_files)}}.dump(), "keep"},
      {Json{{"version", "1"}, {"files", {std::string(500, 'n')}}}.dump(), "keep"},
      {Json{{"version", std::string(101, 'v')}, {"files", {"a"}}}.dump(), nullptr},
      {Json{{"version", "1"}, {"files", files_of(k_max_files + 1)}}.dump(), nullptr},
      {Json{{"version", "1"}, {"files", {std::string(501, 'n')}}}.dump(), nullptr},
      {R"({"version":"","files":["a"]})", nullptr},
      {R"({"version":"1","files":[]})", nullptr},
      {R"({"version":"1","files":["a/../b"]})", nullptr},
      {R"({"version":"1","files":["a",1]})", nullptr},
      {R"({"version":1,"files":["a"]})", nullptr},
      {R"({"version":"1","start":2,"files":["a"]})", nullptr},
      {R"({"version":"1"})", nullptr},
      {R"({"version":"1","version":"2","files":["a"]})", nullptr},
      {R"({"version":"1","files":["a"]} x)", nullptr},
      {R"(["1",["a"]])", nullptr},
      {R"(["1","s",["a"],4])", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_app_files(c.text);
    // The texts at the limits are long, so a failure message shows only the first 80 bytes.
    const std::string shown = c.text.substr(0, 80);
    if (!c.written) {
      EXPECT_FALSE(parsed) << shown;
      continue;
    }
    ASSERT_TRUE(parsed) << shown;
    if (std::string(c.written) != "keep") {
      EXPECT_EQ(json::write_compact(app_files_json(*parsed)), c.written) << shown;
    }
  }
}

class Store : public ::testing::Test {
 protected:
  fs::path root() const { return fake.roaming_dir() / "webapps"; }
  // Writes the file whatever the id is, so a test can give a badly named folder a good manifest.
  void manifest(const std::string& id, const std::string& text) {
    test::write_file(root() / id / "current" / "qen-app.json", text);
  }
  test::FakeToolkit fake;
};

// Only an app whose current/ holds a manifest that reads is installed: a folder that a view's
// profile, a failed first installation or a broken manifest left is not listed.
TEST_F(Store, ListsOnlyInstalledAppsInFoldersNamedLikeApps) {
  EXPECT_EQ(web_apps_kept(fake), Json::array()) << "no webapps folder yet";
  const std::string good = R"({"version":"1","files":["index.html"]})";
  // All five get the same good manifest, so the three that are missing from the list below can
  // only have failed by their folder name.
  for (const char* name : {"abc", "Abc", "-abc", "a_b", "two"}) manifest(name, good);
  fs::create_directories(root() / "data-only" / "data");
  fs::create_directories(root() / "next-only" / "next");
  fs::create_directories(root() / "bare-current" / "current");
  manifest("broken", R"({"version":"1","files":[]})");
  manifest("not-json", "{");
  // A plain file whose name is a valid app id: the name alone must not count as an app.
  test::write_file(root() / "xyz", "a file");
  auto kept = web_apps_kept(fake).get<std::vector<std::string>>();
  // Directory entries come in no fixed order, so the list is sorted before it is compared.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"abc", "two"}));
  for (const char* id : {"abc", "two"}) EXPECT_TRUE(is_installed(root(), id)) << id;
  for (const char* id :
       {"Abc", "data-only", "next-only", "bare-current", "broken", "not-json", "xyz", "none", "../abc"}) {
    EXPECT_FALSE(is_installed(root(), id)) << id;
  }
  fake.fail_data_dir = "no home";
  EXPECT_EQ(web_apps_kept(fake), Json::array());
}

TEST_F(Store, HandsBackTheInstalledManifestOrNull) {
  // The extra member is gone from the result: callers get the parsed manifest written anew, not
  // the text of the file.
  manifest("demo", R"({"version":"3","files":["index.html"],"extra":true})");
  EXPECT_EQ(json::write_compact(web_app_files(fake, "demo")), R"({"version":"3","files":["index.html"]})");
  manifest("empty", R"({"version":"3","files":[]})");
  fs::create_directories(root() / "bare" / "next");
  // A broken manifest, a folder with only next/, an absent app and a bad id all give the same
  // null, so a caller cannot tell them apart.
  for (const std::string& id : {std::string("empty"), std::string("bare"), std::string("missing"),
                                std::string("Demo"), std::string(64, 'a'), std::string("../demo")}) {
    EXPECT_EQ(web_app_files(fake, id), Json(nullptr)) << id;
  }
  fake.fail_data_dir = "no home";
  EXPECT_EQ(web_app_files(fake, "demo"), Json(nullptr));
}

}  // namespace
}  // namespace qen::web_apps
