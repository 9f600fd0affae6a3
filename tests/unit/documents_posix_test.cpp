// The POSIX side of the document store: a copy is read-only by its mode bits, links are never
// followed or listed, the opener gets a file:// address of the path's bytes, and errors are errno texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "documents/document_store.hpp"
#include "documents/documents.hpp"
#include "support/document_calls.hpp"
#include "support/fake_toolkit.hpp"
#include "support/result_text.hpp"

namespace qen::documents {
namespace {

namespace fs = std::filesystem;
using platform::Headers;

using test::hand_over_headers;

// lstat looks at the entry itself, so for a symbolic link this gives the link's own mode, not its
// target's. Masking with 07777 drops the file type and keeps the permission bits, so the result
// can be compared with plain octal values.
mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

// umask has no call that only reads it: setting 0 returns the old mask, and the second call puts
// it back. In between, the whole process runs with mask 0, so no other thread may be creating
// files at that moment.
mode_t umask_now() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Sets both times of the entry, and of a link itself rather than its target. A negative
// seconds_ago gives a time in the future. Call it after the last write into a directory, because
// adding an entry sets the directory's modification time to now.
void set_age(const fs::path& p, std::time_t seconds_ago) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using OpenDocument = test::DocumentCalls;

TEST_F(OpenDocument, StoresAReadOnlyCopyAndOpensIt) {
  // The length is given because the text holds a NUL: 8 bytes of header, the NUL, 6 of "binary"
  // and \xFF make 16. Without it the string would end after "%PDF-1.4".
  const std::string bytes("%PDF-1.4\0binary\xFF", 16);
  auto r = open(bytes, hand_over_headers("doc", "3", "Bericht%20%C3%BCber%20Q3%231.pdf"));
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_TRUE(r->is_null());
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // "be" would be read as part of it.
  const fs::path copy = store() / "doc" / "3" /
                        "Bericht \xC3\xBC"
                        "ber Q3#1.pdf";
  EXPECT_EQ(test::read_file(copy), bytes);
  EXPECT_EQ(mode_of(copy) & 0222, 0u);
  // What is expected depends on the umask of the run: with 022 all of 0444 must be set, with 077
  // only 0400.
  EXPECT_EQ(mode_of(copy) & 0444, 0444u & ~umask_now()) << "the other bits are kept";
  EXPECT_FALSE(fs::exists(store() / "doc" / "3" / ".partial"));
  ASSERT_EQ(fake.opened_uris.size(), 1u);
  // The "#" has to appear as %23, since a bare one would start the address's fragment and cut the
  // name short.
  EXPECT_EQ(fake.opened_uris[0], "file://" + store().string() + "/doc/3/Bericht%20%C3%BCber%20Q3%231.pdf");
}

TEST_F(OpenDocument, PassesOnTheSystemsErrorText) {
  // A file where the document's directory belongs.
  test::write_file(store() / "blocked", "x");
  auto r = open("bytes", hand_over_headers("blocked", "1", "a.pdf"));
  ASSERT_FALSE(r);
  EXPECT_EQ(qen::test::error_text(r), "Not a directory");
}

TEST_F(OpenDocument, ReplacesWhatAnEarlierAttemptLeftAsPartial) {
  const fs::path version = store() / "doc" / "1";
  // A read-only leftover, and one that is a link to a file elsewhere: neither is written through.
  test::write_file(version / ".partial", "stale and longer than the new bytes");
  // With mode 0400 an ordinary user cannot open the leftover for writing, so the call succeeds
  // only if the old entry is replaced rather than reused.
  fs::permissions(version / ".partial", fs::perms::owner_read);
  ASSERT_TRUE(open("new", hand_over_headers("doc", "1", "a.pdf")));
  EXPECT_EQ(test::read_file(version / "a.pdf"), "new");

  const fs::path outside = fake.root() / "outside.txt";
  test::write_file(outside, "keep me");
  // The next call uses another name, b.pdf, so the a.pdf already stored for this version cannot
  // answer it and the new bytes must be written.
  fs::create_symlink(outside, version / ".partial");
  ASSERT_TRUE(open("newer", hand_over_headers("doc", "1", "b.pdf")));
  EXPECT_EQ(test::read_file(version / "b.pdf"), "newer");
  EXPECT_EQ(test::read_file(outside), "keep me");
  // symlink_status does not follow the link, so a link left behind would count as existing
  // whatever its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(version / ".partial")));
}

TEST(PruneDocuments, DeletesVersionsOlderThanSevenDaysAndEmptyDocuments) {
  test::TempDir dir;
  const fs::path store = dir / "documents";
  constexpr std::time_t day = 86'400;
  // The age goes on the version's directory, and last, since writing copy.pdf into it would reset
  // the time. The copy itself stays new, so the directory's time alone makes a version old.
  auto version = [&](const std::string& doc, const std::string& v, std::time_t age) {
    const fs::path p = store / doc / v;
    test::write_file(p / "copy.pdf", "bytes");
    fs::permissions(p / "copy.pdf", fs::perms::owner_read | fs::perms::group_read);
    set_age(p, age);
    return p;
  };
  const fs::path eight = version("a", "old", 8 * day);
  const fs::path six = version("a", "recent", 6 * day);
  // The extra minute puts this version just past the limit of seven days, while the six-day one
  // stays clearly inside it.
  const fs::path just_over = version("b", "just-over", 7 * day + 60);
  const fs::path future = version("c", "future", -30 * day);
  // Left alone: a file among the versions, a link to a directory elsewhere, a file in the store.
  test::write_file(store / "a" / "stray.pdf", "stray");
  set_age(store / "a" / "stray.pdf", 30 * day);
  // The ".." leads out of the store, to dir / "elsewhere" / "old". It is 30 days old, so pruning
  // would delete it if it went through either of the links made below.
  const fs::path elsewhere = version("../elsewhere", "old", 30 * day);
  fs::create_directory_symlink(dir / "elsewhere", store / "linked");
  fs::create_directory_symlink(dir / "elsewhere" / "old", store / "c" / "linked-old");
  set_age(store / "c" / "linked-old", 30 * day);
  test::write_file(store / "top.txt", "x");

  KeyLocks locks;
  prune_documents(store, fs::file_time_type::clock::now(), locks);

  EXPECT_FALSE(fs::exists(eight));
  EXPECT_TRUE(fs::exists(six / "copy.pdf"));
  EXPECT_TRUE(fs::exists(store / "a" / "stray.pdf"));
  EXPECT_FALSE(fs::exists(just_over));
  EXPECT_FALSE(fs::exists(store / "b")) << "a document directory left empty is removed";
  EXPECT_TRUE(fs::exists(future / "copy.pdf")) << "a time in the future is never old";
  EXPECT_TRUE(fs::exists(elsewhere / "copy.pdf")) << "a link was followed";
  EXPECT_TRUE(fs::exists(fs::symlink_status(store / "linked")));
  EXPECT_TRUE(fs::exists(store / "top.txt"));
}

// Links, a name that is no safe document name (Windows cannot hold it), another case of the name
// (the same file on Windows' file systems, which ignore case).
TEST_F(OpenDocument, KeptDocumentsAreNeitherListedNorOpenedThroughLinksOrOtherNames) {
  ASSERT_TRUE(open("bytes", hand_over_headers("doc", "1", "Bericht.pdf")));
  // The .txt ending is one the store accepts, so being a link is the only reason to leave this
  // entry out.
  fs::create_symlink("/etc/passwd", store() / "doc" / "1" / "link.txt");
  // If this link were followed, Bericht.pdf would be listed twice, as version 1 and as version 2.
  fs::create_symlink(store() / "doc" / "1", store() / "doc" / "2");
  test::write_file(store() / "doc" / "1" / "a:b.pdf", "x");
  auto list = documents.kept_documents(fake.task_services());
  ASSERT_TRUE(list) << list.error_text();
  ASSERT_EQ(list->size(), 1u) << list->dump();
  EXPECT_EQ((*list)[0]["name"], "Bericht.pdf");
  // The first open recorded an address. Clearing it lets the last check show that the refused
  // calls reached no opener.
  fake.opened_uris.clear();
  for (const auto& [version, name] :
       {std::pair{"1", "link.txt"}, std::pair{"2", "Bericht.pdf"}, std::pair{"1", "bericht.pdf"}}) {
    auto r = documents.open_kept_document(
        fake.task_services(),
        test::json_call("open_kept_document", {{"id", "doc"}, {"version", version}, {"name", name}}));
    ASSERT_FALSE(r) << version << "/" << name;
    EXPECT_EQ(r.error_text(), "no such copy");
  }
  EXPECT_TRUE(fake.opened_uris.empty());
}

}  // namespace
}  // namespace qen::documents
