// The Windows side of the document store: a copy is read-only by its attribute, names are UTF-16
// on the disk, the opener gets a file:///C:/ address, and pruning clears the attribute before it
// deletes (a read-only file cannot be deleted on Windows). documents_posix_test.cpp checks
// the same rules through permission bits and symbolic links, which this build does not have.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/files.hpp"
#include "documents/documents.hpp"
#include "support/document_calls.hpp"
#include "support/fake_toolkit.hpp"
#include "support/file_times.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace qen::documents {
namespace {

namespace fs = std::filesystem;
using platform::Headers;

using test::hand_over_headers;

bool is_read_only(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void make_read_only(const fs::path& path) {
  ASSERT_TRUE(
      ::SetFileAttributesW(path.c_str(), ::GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY));
}

using OpenDocumentOnWindows = test::DocumentCalls;

TEST_F(OpenDocumentOnWindows, StoresAReadOnlyCopyUnderItsUtf8NameAndOpensItsFileAddress) {
  const std::string bytes("%PDF-1.4\0binary\xFF", 16);
  auto r = open(bytes, hand_over_headers("doc", "3", "Bericht%20%C3%BCber%20Q3%231.pdf"));
  ASSERT_TRUE(r) << r.error_text();
  const fs::path copy = store() / "doc" / "3" /
                        files::path_from_utf8(
                            "Bericht \xC3\xBC"
                            "ber Q3#1.pdf");
  EXPECT_EQ(test::read_file(copy), bytes);
  EXPECT_TRUE(is_read_only(copy));
  // Its other attributes are kept: it is an ordinary file besides.
  EXPECT_EQ(::GetFileAttributesW(copy.c_str()) &
                ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE),
            0u);
  EXPECT_FALSE(fs::exists(store() / "doc" / "3" / ".partial"));
  ASSERT_EQ(fake.opened_uris.size(), 1u);
  const std::string folder = files::path_to_utf8(fs::absolute(store()).generic_wstring());
  ASSERT_GE(folder.size(), 2u);
  ASSERT_EQ(folder[1], ':') << folder;
  EXPECT_EQ(fake.opened_uris[0].substr(0, 10), "file:///" + folder.substr(0, 2)) << fake.opened_uris[0];
  EXPECT_TRUE(fake.opened_uris[0].ends_with("/documents/doc/3/Bericht%20%C3%BCber%20Q3%231.pdf"))
      << fake.opened_uris[0];
  EXPECT_EQ(fake.opened_uris[0].find('\\'), std::string::npos) << fake.opened_uris[0];
}

TEST_F(OpenDocumentOnWindows, PassesOnTheSystemsErrorText) {
  // A file where the document's directory belongs: the folder cannot be made.
  test::write_file(store() / "blocked", "x");
  auto r = open("bytes", hand_over_headers("blocked", "1", "a.pdf"));
  ASSERT_FALSE(r);
  EXPECT_EQ(qen::test::error_text(r), files::windows_error_text(ERROR_ALREADY_EXISTS));
}

TEST_F(OpenDocumentOnWindows, ReplacesAReadOnlyLeftoverPartial) {
  const fs::path version = store() / "doc" / "1";
  test::write_file(version / ".partial", "stale and longer than the new bytes");
  make_read_only(version / ".partial");
  ASSERT_TRUE(open("new", hand_over_headers("doc", "1", "a.pdf")));
  EXPECT_EQ(test::read_file(version / "a.pdf"), "new");
  EXPECT_TRUE(is_read_only(version / "a.pdf"));
  EXPECT_FALSE(fs::exists(version / ".partial"));
}

TEST(PruneDocumentsOnWindows, ClearsTheReadOnlyAttributeAndDeletesOldVersionsOnly) {
  test::TempDir dir;
  const fs::path store = dir / "documents";
  auto version = [&](const std::string& doc, const std::string& v, std::chrono::seconds age) {
    const fs::path p = store / doc / v;
    test::write_file(p / "copy.pdf", "bytes");
    make_read_only(p / "copy.pdf");
    test::make_older(p, age);
    return p;
  };
  using std::chrono::hours;
  const fs::path eight = version("a", "old", hours(24 * 8));
  const fs::path six = version("a", "recent", hours(24 * 6));
  const fs::path other = version("b", "old", hours(24 * 30));
  KeyLocks locks;
  prune_documents(store, fs::file_time_type::clock::now(), locks);
  EXPECT_FALSE(fs::exists(eight));
  EXPECT_TRUE(fs::exists(six / "copy.pdf"));
  EXPECT_TRUE(is_read_only(six / "copy.pdf")) << "a kept copy stays read-only";
  EXPECT_FALSE(fs::exists(store / "b")) << "a document directory left empty is removed";
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace qen::documents
