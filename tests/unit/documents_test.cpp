// The document store's rules that read the same on every system; what the system decides (modes
// and links, file addresses, error texts) is checked in documents_posix_test.cpp and
// documents_win32_test.cpp.
#include "documents/documents.hpp"
#include "documents/document_store.hpp"
#include "support/result_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "support/dir_entries.hpp"
#include "support/document_calls.hpp"
#include "support/fake_toolkit.hpp"
#include "support/file_times.hpp"
#include "support/loopback.hpp"

namespace qen::documents {
namespace {

namespace fs = std::filesystem;
using platform::Headers;

using test::hand_over_headers;

// Puts a success and a failure into one string, so that a single table column can hold either. The
// three fields are joined by spaces in the order identifier, version, file name.
std::string result_text(const Result<HandOver>& r) {
  if (!r) return "error: " + r.error_text();
  return r->id + " " + r->version + " " + r->file_name;
}

// The file name is percent-decoded first and then cut to its last part, so "..%2F..%2Fevil.pdf"
// becomes "../../evil.pdf" and ends as "evil.pdf"; a backslash separates as well. A '%' without
// two hex digits after it stays as it is, and so does '+'. Decoded bytes that are not UTF-8 are
// refused, including %ED%A0%80, an encoded surrogate.
TEST(HandOverHeaders, AreReadInOrderDecodedAndChecked) {
  // 64 characters is the longest identifier accepted, for the document and the version alike; the
  // rows with one more are refused.
  const std::string id64(64, 'a');
  const struct {
    Headers headers;
    std::string expected;
  } cases[] = {
      {hand_over_headers("doc-1", "v_2", "Bericht%20%C3%BCber%20Q3.pdf"),
       "doc-1 v_2 Bericht \xC3\xBC"
       "ber Q3.pdf"},
      {hand_over_headers("d", "v", "a+b%2.pdf"), "d v a+b%2.pdf"},
      {hand_over_headers("d", "v", "100%%zz.pdf"), "d v 100%%zz.pdf"},
      {hand_over_headers("d", "v", "..%2F..%2Fevil.pdf"), "d v evil.pdf"},
      {hand_over_headers("d", "v", "C:%5CTemp%5Ca.pdf"), "d v a.pdf"},
      {hand_over_headers("d", "v", "tab\tname.pdf"), "d v tab_name.pdf"},
      {hand_over_headers(id64, id64, "a.pdf"), id64 + " " + id64 + " a.pdf"},
      // Each header is checked before the next is read.
      {{}, "error: missing x-qen-document"},
      {{{"x-qen-version", "v"}, {"x-qen-file-name", "a.pdf"}}, "error: missing x-qen-document"},
      {{{"x-qen-document", "d"}, {"x-qen-file-name", "%FF"}}, "error: missing x-qen-version"},
      {{{"x-qen-document", "d"}, {"x-qen-version", "v"}}, "error: missing x-qen-file-name"},
      {hand_over_headers("d\xC3\xA4", "v", "a.pdf"), "error: missing x-qen-document"},
      {hand_over_headers("d", "v\n", "a.pdf"), "error: missing x-qen-version"},
      {hand_over_headers("d", "v", "\xC3\xBC.pdf"), "error: missing x-qen-file-name"},
      {hand_over_headers("bad id", "v", "\x7F"), "error: missing x-qen-file-name"},
      // Decoding before the identifiers, the identifiers before the type.
      {hand_over_headers("bad.id", "v", "%C3.pdf"), "error: invalid file name"},
      {hand_over_headers("d", "v", "%ED%A0%80.pdf"), "error: invalid file name"},
      {hand_over_headers("", "v", "a.zip"), "error: invalid id"},
      {hand_over_headers(id64 + "a", "v", "a.pdf"), "error: invalid id"},
      {hand_over_headers("d", id64 + "a", "a.pdf"), "error: invalid id"},
      {hand_over_headers("d.1", "v", "a.pdf"), "error: invalid id"},
      {hand_over_headers("d", "v 1", "a.pdf"), "error: invalid id"},
      {hand_over_headers("d", "..", "a.pdf"), "error: invalid id"},
      {hand_over_headers("d", "v", "archive.zip"), "error: not-a-document"},
      {hand_over_headers("d", "v", ""), "error: not-a-document"},
      {hand_over_headers("d", "v", "noextension"), "error: not-a-document"},
      {hand_over_headers("d", "v", "Report.PDF"), "d v Report.PDF"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.headers) shown += k + "=" + v + " ";
    // Only the headers are filled in, as read_hand_over needs neither a command name nor a body to
    // reach its result.
    platform::CommandCall call;
    call.headers = c.headers;
    EXPECT_EQ(result_text(read_hand_over(call)), c.expected) << "headers: " << shown;
  }
}

// Without the write bit on POSIX systems, with the read-only attribute on Windows.
bool is_read_only(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none;
}

using OpenDocument = test::DocumentCalls;

// The bytes differ between the calls so that the file shows whose were kept. The copy lies at
// store/document/version/name, and a version once stored is not written again: a page with changed
// content has to send a new version.
TEST_F(OpenDocument, ASecondCallForTheVersionOpensTheFirstCopyUnchanged) {
  ASSERT_TRUE(open("first", hand_over_headers("doc", "1", "a.pdf")));
  ASSERT_TRUE(open("second, other bytes", hand_over_headers("doc", "1", "a.pdf")));
  EXPECT_EQ(test::read_file(store() / "doc" / "1" / "a.pdf"), "first");
  // The second call still opens the document, at the same address, although its own bytes were
  // dropped.
  ASSERT_EQ(fake.opened_uris.size(), 2u);
  EXPECT_EQ(fake.opened_uris[0], fake.opened_uris[1]);
  // Another version is a copy of its own.
  ASSERT_TRUE(open("third", hand_over_headers("doc", "2", "a.pdf")));
  EXPECT_EQ(test::read_file(store() / "doc" / "2" / "a.pdf"), "third");
}

TEST_F(OpenDocument, RefusesAJsonPayloadAndBadHeadersWithoutStoring) {
  auto call = test::json_call("open_document", Json::object());
  // With valid headers in place, the JSON payload is the only thing left to refuse.
  call.headers = hand_over_headers("doc", "1", "a.pdf");
  auto r = documents.open_document(fake.task_services(), call);
  ASSERT_FALSE(r);
  EXPECT_EQ(qen::test::error_text(r), "expected the file's bytes");
  r = open("x", hand_over_headers("doc", "1", "a.zip"));
  ASSERT_FALSE(r);
  EXPECT_EQ(qen::test::error_text(r), "not-a-document");
  // Not even the store's folder may exist: both refusals have to come before anything is written.
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_TRUE(fake.opened_uris.empty());
}

TEST_F(OpenDocument, PassesOnTheOpenersAndTheSystemsErrors) {
  fake.fail_open_uri = "No application is registered as handling this file";
  auto r = open("bytes", hand_over_headers("doc", "1", "a.pdf"));
  ASSERT_FALSE(r);
  EXPECT_EQ(qen::test::error_text(r), "no-app: No application is registered as handling this file");
  // Storing comes before opening, so a failed opener leaves a whole copy behind. A later call for
  // the same version can then open it without writing again.
  EXPECT_EQ(test::read_file(store() / "doc" / "1" / "a.pdf"), "bytes") << "the copy stays for the next call";

  // The opener is still set to fail here, yet the answer is the folder's error without the
  // "no-app: " prefix, which shows that the data folder is asked for first.
  fake.fail_local_data_dir = "no local data folder";
  r = open("bytes", hand_over_headers("doc", "1", "a.pdf"));
  ASSERT_FALSE(r);
  EXPECT_EQ(qen::test::error_text(r), "no local data folder");
  fake.fail_local_data_dir.reset();
}

// A body the toolkit hands over unread: it gives its bytes in pieces of its own sizes, or fails
// part of the way through, as a stream of the engine's may.
class PiecesBody final : public platform::BodyReader {
 public:
  // Without fail_after the limit is npos, which the position never reaches, so the body is read to
  // its end.
  PiecesBody(std::string bytes, std::size_t piece, std::size_t fail_after = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after) {}
  // Gives the smallest of the buffer's room, the piece size and what is left. Once all bytes are
  // given that is 0, which is how the end is told; copying 0 bytes from a position equal to the
  // string's length is allowed.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    // The limit is checked before a piece is given and not within it, so at least fail_after bytes
    // are handed out before the error, and the last piece may go past it.
    if (at_ >= fail_after_) return fail("Connection reset by peer");
    const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
    bytes_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
};

// The reader's error has to reach the caller with its text unchanged, and a body that breaks off
// must leave neither the named file nor its .partial.
TEST_F(OpenDocument, AStreamedBodyIsStoredWholeOrNotAtAll) {
  // Larger than one write, in pieces that do not divide it.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The shift by i >> 10 makes neighbouring KiB differ: byte 0 is 0 and byte 1024 is 1, where i *
  // 31 alone would give 0 for both. A piece written twice or in the wrong place therefore changes
  // the content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 10)) & 0xFF);
  auto call = test::body_call("open_document", "", hand_over_headers("doc", "1", "a.pdf"));
  // The body holds 3,145,745 bytes. If the buffer takes whole pieces, that is 31 of 100,003 and a
  // last one of 45,652.
  call.body_reader = std::make_shared<PiecesBody>(bytes, 100'003);
  auto r = documents.open_document(fake.task_services(), call);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(test::read_file(store() / "doc" / "1" / "a.pdf"), bytes);

  call = test::body_call("open_document", "", hand_over_headers("doc", "2", "a.pdf"));
  // The failure comes after 2 MiB of just over 3, when there has been data to write, so this tests
  // the removal of a begun file and not only a refusal at the start.
  call.body_reader = std::make_shared<PiecesBody>(bytes, 1 << 20, 2 * 1024 * 1024);
  r = documents.open_document(fake.task_services(), call);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Connection reset by peer");
  EXPECT_FALSE(fs::exists(store() / "doc" / "2" / "a.pdf"));
  EXPECT_FALSE(fs::exists(store() / "doc" / "2" / ".partial"));
  // The one address is from the first, complete call.
  EXPECT_EQ(fake.opened_uris.size(), 1u) << "nothing is opened for a body that did not arrive";
}

// Two calls for each version at once, with different bytes: every stored copy is one call's
// bytes whole, read-only, and both calls open it.
TEST_F(OpenDocument, ConcurrentCallsForOneVersionLeaveOneWholeCopy) {
  // Both the letter and the length differ, so a file mixed from the two calls, or one cut short,
  // equals neither string.
  const std::string a(1 << 20, 'a'), b((1 << 20) + 7, 'b');
  constexpr int versions = 40;
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  // Both threads go through the versions in the same order, which makes them meet at the same
  // version again and again. Errors are gathered under a mutex and checked after the joins.
  auto run = [&](const std::string& bytes) {
    for (int v = 0; v < versions; ++v) {
      auto r = open(bytes, hand_over_headers("doc", std::to_string(v), "same.pdf"));
      if (!r) {
        std::lock_guard lock(errors_mutex);
        errors.push_back(r.error_text());
      }
    }
  };
  std::thread first(run, a), second(run, b);
  first.join();
  second.join();
  // front() is evaluated only when the check fails, that is, when the list has an entry.
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (int v = 0; v < versions; ++v) {
    const fs::path dir = store() / "doc" / std::to_string(v);
    auto copy = test::read_file(dir / "same.pdf");
    ASSERT_TRUE(copy) << dir;
    // Compared inside EXPECT_TRUE, so a failure prints the size and not a megabyte of letters.
    EXPECT_TRUE(*copy == a || *copy == b) << dir << " holds " << copy->size() << " bytes";
    EXPECT_TRUE(is_read_only(dir / "same.pdf")) << dir;
    EXPECT_FALSE(fs::exists(dir / ".partial")) << dir;
  }
  // 2 × 40 = 80: the call that finds the copy already there opens it too.
  EXPECT_EQ(fake.opened_uris.size(), 2u * versions);
}

TEST(DownloadNotification, NamesTheFileAndOffersItAndItsFolderInTheUsersLanguage) {
#ifdef _WIN32
  // A file address needs three slashes before a Windows drive letter, while a POSIX path brings
  // the third slash itself, so the expected addresses are written out for each system.
  const std::string folder = "C:/Users/u/Downloads", folder_address = "file:///C:/Users/u/Downloads";
#else
  const std::string folder = "/home/u/Downloads", folder_address = "file:///home/u/Downloads";
#endif
  const fs::path file = files::path_from_utf8(folder + "/Bericht März.pdf");
  // The address has the name's UTF-8 bytes percent-encoded, ä as %C3%A4 and the space as %20,
  // while the notification's text shows the name as it is.
  const std::string file_address = folder_address + "/Bericht%20M%C3%A4rz.pdf";
  // Only the first language counts: {"en-GB", "de-DE"} gives English although German is in the
  // list. It is matched by its language part in either case, so "de-AT" and "DE" both give German,
  // and an empty list gives English.
  const struct {
    std::vector<std::string> languages;
    const char *title, *open, *folder;
  } cases[] = {
      {{"en-US"}, "Download finished", "Open", "Show in folder"},
      {{}, "Download finished", "Open", "Show in folder"},
      {{"en-GB", "de-DE"}, "Download finished", "Open", "Show in folder"},
      {{"de-AT"}, "Download abgeschlossen", "Öffnen", "Im Ordner anzeigen"},
      {{"DE"}, "Download abgeschlossen", "Öffnen", "Im Ordner anzeigen"},
  };
  for (const auto& c : cases) {
    const auto n = download_notification(file, c.languages);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, "Bericht März.pdf");
    EXPECT_EQ(n.default_uri, file_address);
    EXPECT_EQ(n.buttons, (std::vector<std::pair<std::string, std::string>>{{c.open, file_address},
                                                                           {c.folder, folder_address}}));
  }
  EXPECT_NE(download_notification("/d/a.pdf", {}).id, download_notification("/d/a (1).pdf", {}).id)
      << "a second download would replace the first one's notification";
}

// Neither a missing store nor a plain file in its place may throw or be removed, as a first start
// has no store yet.
TEST(PruneDocuments, IgnoresAStoreThatIsNotThere) {
  test::TempDir dir;
  KeyLocks locks;
  prune_documents(dir / "none", fs::file_time_type::clock::now(), locks);
  test::write_file(dir / "file", "x");
  prune_documents(dir / "file", fs::file_time_type::clock::now(), locks);
  EXPECT_TRUE(fs::exists(dir / "file"));
}

// A copy goes once its last change lies more than seven days back: at exactly seven it stays.
TEST(PruneDocuments, KeepsACopyOfExactlySevenDays) {
  test::TempDir dir;
  const fs::path version = dir / "documents" / "doc" / "v";
  test::write_file(version / "a.pdf", "%PDF");
  // The time is read from the version's folder and passed back as "now", so the limit is met
  // exactly, whatever the clock or the file system's rounding. It has to be read after the file is
  // written, since adding a file changes the folder's time.
  const auto changed = fs::last_write_time(version);
  KeyLocks locks;
  prune_documents(dir / "documents", changed + k_kept_for, locks);
  EXPECT_TRUE(fs::exists(version / "a.pdf")) << "gone at exactly seven days";
  prune_documents(dir / "documents", changed + k_kept_for + std::chrono::seconds(1), locks);
  // The version's folder goes with its file, not only the file.
  EXPECT_FALSE(fs::exists(version)) << "kept after seven days";
}

TEST(PruneDocuments, RunsOnItsOwnThread) {
  test::TempDir dir;
  test::write_file(dir / "documents" / "d" / "v" / "a.pdf", "x");
  // Nine days lie beyond the seven a copy is kept, so the real clock can be used here.
  test::make_older(dir / "documents" / "d" / "v", std::chrono::hours(24 * 9));
  test::LoopQueue tasks;
  // Declared after the queue and the folder, so it is destroyed before them, and they are still
  // there for as long as it may use them.
  Documents documents;
  documents.start_pruning(tasks, dir / "documents");
  // Without this wait the check below would race with the pruning thread.
  documents.wait_for_pruning();
  EXPECT_FALSE(fs::exists(dir / "documents" / "d"));
}

// What hand-overs killed mid-way left: a .partial read-only already or not, and a version folder
// made before the first byte. Whole copies, other documents' folders and names that are no
// identifier stay; a version whose hand-over holds its turn is waited for.
TEST(RemovePartialCopies, ClearsWhatKilledHandOversLeftAndNothingElse) {
  test::TempDir dir;
  const fs::path store = dir / "documents";
  test::write_file(store / "d" / "whole" / "a.pdf", "kept");
  test::write_file(store / "d" / "whole" / ".partial", "half of another");
  test::write_file(store / "d" / "marked" / ".partial", "whole but not renamed");
  // Without its write bit the file is harder to remove: Windows refuses to delete one that has the
  // read-only attribute, and clearing must not stop at it.
  fs::permissions(store / "d" / "marked" / ".partial", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directories(store / "d" / "empty");
  // A document whose only version is empty has to disappear as a whole, whereas "d" stays because
  // it still has a whole copy.
  fs::create_directories(store / "only-empty" / "v");
  test::write_file(store / "not an id" / "v" / ".partial", "not the store's");
  test::write_file(store / "busy" / "v" / ".partial", "being written");

  KeyLocks locks;
  // The first promise tells the test that the writer has its turn, the second tells the writer to
  // give it up.
  std::promise<void> held, finished;
  std::thread writer([&] {
    // The key is the document and the version joined by '/'. It has to be the same key that the
    // clearing takes for this folder, or the two would not wait for each other.
    auto writing = locks.hold("busy/v");
    held.set_value();
    finished.get_future().wait();
  });
  // Clearing may start only once the lock is held; otherwise it could take the turn first and
  // remove the file, and the test would fail by chance.
  held.get_future().wait();
  std::thread clearing([&] { remove_partial_copies(store, locks); });
  // Only a chance for the walk to reach the held version: it must wait there, so the file stays
  // whatever the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(store / "busy" / "v" / ".partial")) << "removed while its hand-over wrote it";
  // Has to come before the joins: the writer keeps the lock until this is set, and the clearing
  // waits for the writer.
  finished.set_value();
  writer.join();
  clearing.join();

  EXPECT_EQ(test::read_file(store / "d" / "whole" / "a.pdf"), "kept");
  EXPECT_FALSE(fs::exists(store / "d" / "whole" / ".partial"));
  EXPECT_FALSE(fs::exists(store / "d" / "marked"));
  EXPECT_FALSE(fs::exists(store / "d" / "empty"));
  EXPECT_FALSE(fs::exists(store / "only-empty"));
  EXPECT_TRUE(fs::exists(store / "not an id" / "v" / ".partial"));
  // Once the turn was free, the clearing went on and removed this one as well, so the wait delays
  // it but does not skip the version.
  EXPECT_FALSE(fs::exists(store / "busy"));
}

// The files a test folder starts with, and what each holds: no download may change them.
const std::vector<std::pair<std::string, std::string>> k_present{
    {"report.pdf", "1"}, {"report (1).pdf", "2"}, {"README", "3"}};

// Shows only the last part of the path, as the test's folder has a different name in each run.
std::string describe(const Result<fs::path>& r) {
  return r ? files::path_to_utf8(r->filename()) : "error: " + r.error_text();
}

// The number goes before the extension, or at the end where there is none: "README (1)".
// report.pdf and report (1).pdf exist, so the next is (2). A proposed name wins over the address.
// Without one, the last part of the address's path is taken as it stands, without decoding and
// without query or fragment, and "document" serves where there is no such part.
TEST(PlaceDownload, TakesTheSafeNameAndTheFirstFreeNumberAsAnEmptyFileOfItsOwn) {
  const struct {
    std::string proposed, url, expected;
  } cases[] = {
      {"report.pdf", "https://x.example/report.pdf", "report (2).pdf"},
      {"README", "", "README (1)"},
      {"../../evil.pdf", "", "evil.pdf"},
      {"a<b>.txt", "", "a_b_.txt"},
      {"", "https://x.example/files/B%C3%BCro%20plan.pdf?x=1#y", "B%C3%BCro%20plan.pdf"},
      {"", "https://x.example/files/", "document"},
      {"", "not a url", "document"},
      {"", "", "document"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, because a name placed by one row would be taken for the next;
    // three rows expect plain "document".
    test::TempDir dir;
    for (const auto& [name, content] : k_present) test::write_file(dir / name, content);
    const auto placed = place_download(dir.path(), c.proposed, c.url);
    EXPECT_EQ(describe(placed), c.expected) << "proposed: " << c.proposed << ", url: " << c.url;
    if (!placed) continue;
    // The empty file is what holds the name until the engine writes to it, so it has to be on disk
    // already when place_download returns.
    EXPECT_EQ(test::read_file(*placed), "") << "the name is not taken on disk: " << c.expected;
    for (const auto& [name, content] : k_present) EXPECT_EQ(test::read_file(dir / name), content) << name;
  }
}

// Downloads of one name get names of their own whether they come one after another or at once:
// the name is taken when it is chosen, not when the engine gets round to writing.
TEST(PlaceDownload, DownloadsOfOneNameNeverShareOne) {
  test::TempDir dir;
  for (const auto& [name, content] : k_present) test::write_file(dir / name, content);
  std::vector<std::string> one_by_one;
  // Each call finds the file the one before it made, so the numbers go up from 2 although nothing
  // has been downloaded.
  for (int i = 0; i < 3; ++i) one_by_one.push_back(describe(place_download(dir.path(), "report.pdf", "")));
  EXPECT_EQ(one_by_one, (std::vector<std::string>{"report (2).pdf", "report (3).pdf", "report (4).pdf"}));

  constexpr int at_once = 8;
  // Sized before the threads start, so each writes an element of its own and the vector never
  // moves; no lock is needed.
  std::vector<std::string> names(at_once);
  std::vector<std::thread> threads;
  for (int i = 0; i < at_once; ++i)
    threads.emplace_back([&, i] { names[i] = describe(place_download(dir.path(), "notes.txt", "")); });
  for (auto& t : threads) t.join();
  // Which thread gets which number is left to chance, so only the set of names is compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected{"notes.txt"};
  for (int n = 1; n < at_once; ++n) expected.push_back("notes (" + std::to_string(n) + ").txt");
  // The expected names need sorting too: a space sorts before '.', which puts "notes (1).txt"
  // ahead of "notes.txt".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const auto& [name, content] : k_present) EXPECT_EQ(test::read_file(dir / name), content) << name;
}

// A name whose partial body or moved-aside file the engine would write is taken too: the engine
// would replace or rename what has those names.
TEST(PlaceDownload, ANameWithAnEngineFileBesideItCountsAsTaken) {
  test::TempDir dir;
  const std::vector<std::string> sides{".wkdownload", ".wkdownload~"};
  test::write_file(dir / "report.pdf.wkdownload", "partial");
  test::write_file(dir / "report (1).pdf.wkdownload~", "aside");
  // report.pdf is ruled out by its .wkdownload and report (1).pdf by its .wkdownload~, although
  // neither file itself exists, so (2) is the first free number.
  EXPECT_EQ(describe(place_download(dir.path(), "report.pdf", "", sides)), "report (2).pdf");
  // Names passed over must not leave empty files behind: only the chosen one is added.
  EXPECT_EQ(test::entries(dir.path()), (std::vector<std::string>{"report (1).pdf.wkdownload~",
                                                                 "report (2).pdf", "report.pdf.wkdownload"}));
  EXPECT_EQ(test::read_file(dir / "report.pdf.wkdownload"), "partial");
  EXPECT_EQ(describe(place_download(dir.path(), "report.pdf", "")), "report.pdf") << "no side names given";
}

TEST(PlaceDownload, MakesAMissingFolderAndPassesOnWhyItCannot) {
  test::TempDir dir;
  // Both missing levels are made, not just the last one.
  EXPECT_EQ(describe(place_download(dir / "Downloads" / "new", "a.pdf", "")), "a.pdf");
  EXPECT_TRUE(fs::is_regular_file(dir / "Downloads" / "new" / "a.pdf"));
  test::write_file(dir / "file", "x");
  // A plain file stands where the folder should be, so the folder cannot be made. The answer is an
  // error of kind system, and the file stays untouched.
  const auto refused = place_download(dir / "file", "a.pdf", "");
  ASSERT_FALSE(refused) << describe(refused);
  EXPECT_EQ(refused.error_kind(), ErrorKind::system) << refused.error_text();
  EXPECT_EQ(test::read_file(dir / "file"), "x");
}

TEST(DownloadFailureNotification, NamesTheFileAndTheReasonInTheUsersLanguage) {
  const struct {
    std::vector<std::string> languages;
    std::string title;
  } cases[] = {{{}, "Download failed"},
               {{"en-GB", "de-DE"}, "Download failed"},
               {{"de-AT"}, "Download fehlgeschlagen"}};
  for (const auto& c : cases) {
    // Takes the bare file name and not a path, since a failed download may have no file to point
    // to; the reason follows the name after a colon.
    const auto n =
        download_failure_notification("Bericht März.pdf", "Connection terminated unexpectedly", c.languages);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, "Bericht März.pdf: Connection terminated unexpectedly");
    EXPECT_EQ(n.default_uri, "") << "nothing was saved to open";
    EXPECT_TRUE(n.buttons.empty());
  }
  // Different ids keep a failure from replacing the notification of a finished download of the
  // same name.
  EXPECT_NE(download_failure_notification("a.pdf", "x", {}).id, download_notification("/d/a.pdf", {}).id);
}

}  // namespace
}  // namespace qen::documents

namespace qen::documents {
namespace {

// Builds on the fixture of the hand-over tests, so a test can store copies with open() and then
// ask for them by the names that the store gave them.
class KeptDocuments : public OpenDocument {
 protected:
  // Passes the three values unchanged as JSON arguments, so that malformed ones reach the
  // command's own checks.
  platform::CommandResult open_kept(const std::string& id, const std::string& version,
                                    const std::string& name) {
    return documents.open_kept_document(
        fake.task_services(),
        test::json_call("open_kept_document", {{"id", id}, {"version", version}, {"name", name}}));
  }
};

TEST_F(KeptDocuments, AreListedNewestFirstWithWhatTheStoreHoldsOnly) {
  // A store that does not exist is an empty list and not an error, so a page needs no special case
  // before the first hand-over.
  EXPECT_EQ(documents.kept_documents(fake.task_services()).value(), Json::array()) << "no store yet";
  ASSERT_TRUE(open("old", hand_over_headers("doc", "1", "Alt%20%C3%BCber.pdf")));
  ASSERT_TRUE(open("new", hand_over_headers("doc", "2", "neu.txt")));
  ASSERT_TRUE(open("mid", hand_over_headers("other_doc", "v-1", "mid.png")));
  // The ages go by the copy's own file, not its folder. The copies were stored in the order old,
  // new, mid, and now lie three days, no time and one day back, so a list in order of storing or
  // of name would not pass.
  test::make_older(store() / "doc" / "1" /
                       files::path_from_utf8("Alt \xC3\xBC"
                                             "ber.pdf"),
                   std::chrono::hours(24 * 3));
  test::make_older(store() / "other_doc" / "v-1" / "mid.png", std::chrono::hours(24));
  // What open_document never leaves under a copy's name is not listed: a .partial, a folder, a
  // name that is no safe document name, folders that are no identifiers (links and names Windows
  // cannot hold: in documents_posix_test.cpp).
  test::write_file(store() / "doc" / "2" / ".partial", "x");
  // Each of these lines breaks one rule: a folder with a document's name, a type that is not a
  // document, a dot in an identifier, twice, and a file where a version's folder should be.
  fs::create_directories(store() / "doc" / "2" / "folder.pdf");
  test::write_file(store() / "doc" / "2" / "notes.zip", "x");
  test::write_file(store() / "bad.id" / "1" / "x.pdf", "x");
  test::write_file(store() / ".pruned-doc" / "1" / "x.pdf", "x");
  test::write_file(store() / "doc" / "file.pdf", "x");

  auto list = documents.kept_documents(fake.task_services());
  ASSERT_TRUE(list) << list.error_text();
  std::vector<std::string> seen;
  for (const auto& entry : *list) {
    seen.push_back(entry["id"].get<std::string>() + "/" + entry["version"].get<std::string>() + "/" +
                   entry["name"].get<std::string>());
    // The time is a whole number of milliseconds since 1970, the form that JavaScript's Date
    // takes.
    EXPECT_TRUE(entry["kept"].is_number_integer()) << entry.dump();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"doc/2/neu.txt", "other_doc/v-1/mid.png",
                                            "doc/1/Alt \xC3\xBC"
                                            "ber.pdf"}));
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const long long old_kept = (*list)[2]["kept"].get<long long>();
  // Three days are 3 × 86,400,000 = 259,200,000 ms. The five seconds either way allow for the time
  // the test itself takes and for coarse file times.
  EXPECT_NEAR(static_cast<double>(now_ms - old_kept), 3 * 86'400'000.0, 5'000.0);
}

// A name is not repaired here as it is for a hand-over, where "../../evil.pdf" becomes "evil.pdf".
// It has to be exactly a name that the store could have given, so even a trailing space is
// refused. The form is checked before the disk, and only a well-formed request can get "no such
// copy".
TEST_F(KeptDocuments, OpenOnlyExactlyACopyOfTheStore) {
  ASSERT_TRUE(open("bytes", hand_over_headers("doc", "1", "Bericht.pdf")));
  fs::create_directories(store() / "doc" / "1" / "folder.pdf");
  // From doc/1 the name "../../outside.pdf" leads to this file, so that row is refused for its
  // form and not because nothing is there.
  test::write_file(store() / "outside.pdf", "x");
  // Forgets the address opened by the hand-over, so the count after the loop covers kept copies
  // only.
  fake.opened_uris.clear();

  const struct {
    const char* id;
    const char* version;
    const char* name;
    const char* error;  // nullptr: opened
  } cases[] = {
      {"doc", "1", "Bericht.pdf", nullptr},
      {"doc", "3", "Bericht.pdf", "no such copy"},
      {"doc", "2", "Bericht.pdf", "no such copy"},
      {"doc", "1", "folder.pdf", "no such copy"},
      {"doc", "1", ".partial", "invalid file name"},
      {"doc", "1", "../../outside.pdf", "invalid file name"},
      {"doc", "1", "sub/Bericht.pdf", "invalid file name"},
      {"doc", "1", "Bericht.pdf ", "invalid file name"},
      {"doc", "1", "", "invalid file name"},
      {"doc", "1", "a.zip", "invalid file name"},
      {"..", "1", "outside.pdf", "invalid id"},
      {"doc", "..", "Bericht.pdf", "invalid id"},
      {"doc/1", "1", "Bericht.pdf", "invalid id"},
      {"", "1", "Bericht.pdf", "invalid id"},
  };
  for (const auto& c : cases) {
    auto r = open_kept(c.id, c.version, c.name);
    if (c.error) {
      EXPECT_FALSE(r) << c.id << "/" << c.version << "/" << c.name;
      if (!r) {
        EXPECT_EQ(r.error_text(), c.error) << c.name;
      }
    } else {
      // A successful open answers with JSON null; there is nothing more to tell the page.
      EXPECT_TRUE(r && r->is_null()) << (r ? r->dump() : r.error_text());
    }
  }
  // The address's form is each system's own (documents_posix_test.cpp, documents_win32_test.cpp).
  ASSERT_EQ(fake.opened_uris.size(), 1u);
  EXPECT_TRUE(fake.opened_uris[0].starts_with("file:///")) << fake.opened_uris[0];
  EXPECT_TRUE(fake.opened_uris[0].ends_with("/documents/doc/1/Bericht.pdf")) << fake.opened_uris[0];

  // The opener's failure gets the same "no-app: " prefix as in open_document, so a page can treat
  // both commands alike.
  fake.fail_open_uri = "Unable to find terminal required for application";
  auto r = open_kept("doc", "1", "Bericht.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "no-app: Unable to find terminal required for application");
}

}  // namespace
}  // namespace qen::documents
