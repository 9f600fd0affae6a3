// Documents through the real program: a server page hands bytes to open_document and the user's
// default viewer (a fake one, registered in the test's XDG folders) gets the read-only copy; old
// copies go at start; a download from the main view lands in the Downloads folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"
#include "poll.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

// Serves pages that hand over documents or start downloads, and checks what happens outside the
// page: files in the store or in Downloads, notifications, and logs written by small shell scripts
// that act as desktop applications. Those scripts and their registrations are put in place before
// the program starts. A page reports each call under a label the test waits for, but the viewer
// and the file manager are separate processes, so their logs are polled up to k_deadline. The same
// byte pattern is computed in C++ and in JavaScript, so copies can be compared without sending the
// bytes back.
bool wait_for(const std::function<bool()>& pred) { return test::poll_until(pred, k_deadline); }

// Creates missing parent folders and replaces old content. The temporary stream is closed before
// the function returns, so callers can change permissions or age, or start the program, right
// after.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sets both access and modification time, in whole seconds. On a folder it must come after its
// files are written, because adding an entry renews the folder's modification time.
void set_age(const fs::path& p, std::time_t seconds_ago) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// The mask drops the file type and keeps the permission bits: a regular file with st_mode 0100444
// gives 0444. If stat fails, the zeroed struct gives 0 after the failure is recorded.
mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

// The bytes the pages below make: (i * 31 + (i >> 10)) mod 256.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The shifted term moves the sequence by one every KiB: byte 0 is 0, while byte 1024 is (31744 +
  // 1) mod 256 = 1. Data displaced by one KiB therefore does not match.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 10)) & 0xFF);
  return bytes;
}
// Put in front of a page's script. Its pattern must stay equal to the C++ one, or every comparison
// of copies fails. encodeURIComponent keeps the file name plain ASCII in the header: "ü" travels
// as %C3%BC and a space as %20.
const char* k_pattern_js = R"JS(
function pattern(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + (i >> 10)) & 0xFF;
  return bytes;
}
function headers(id, version, name) {
  return {headers: {'x-qen-document': id, 'x-qen-version': version, 'x-qen-file-name': encodeURIComponent(name)}};
}
)JS";

class DocumentsTest : public ProgramTest {
 protected:
  explicit DocumentsTest(SessionOptions options = {}) : ProgramTest(options) {}
  // The setting and the viewer's registration go into the session's folders, so they follow the
  // base set-up and come before any test starts the program.
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
    install_fake_viewer();
  }

  // The id, version and file name from the request headers become three levels below this folder,
  // as in doc-1/7/Bericht über Q3.pdf.
  fs::path store() { return session().app_data_dir() / "documents"; }
  fs::path viewed_log() { return session().root() / "viewed.txt"; }

  // What the fake viewer was given, one path a line.
  std::vector<std::string> viewed() {
    std::vector<std::string> lines;
    // A log that does not exist yet reads as empty, so this can be polled before the viewer has
    // run for the first time.
    std::istringstream in(read_file_if_exists(viewed_log()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  FixtureServer server_;

 private:
  // The default application of PDF and plain text files: it records the path it was given.
  void install_fake_viewer() {
    const fs::path recorder = session().root() / "record-viewed";
    // The script appends, so each opening adds a line and the order of openings is kept.
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + viewed_log().string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    // %f hands the script a local path, not a URI, so the log can be compared with file system
    // paths directly.
    write_file(session().root() / "data" / "applications" / "qen-e2e-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + recorder.string() +
                   " %f\nMimeType=application/pdf;text/plain;\nNoDisplay=true\n");
    // Appended, not rewritten: these lines carry no section header of their own and count for the
    // section the file already ends with.
    std::ofstream(session().root() / "config" / "mimeapps.list", std::ios::app)
        << "application/pdf=qen-e2e-viewer.desktop\ntext/plain=qen-e2e-viewer.desktop\n";
  }
};

TEST_F(DocumentsTest, TheDefaultViewerGetsAReadOnlyCopyOfTheBytes) {
  // The calls are awaited one after another. The name '../notes.txt' carries a path part and must
  // end up as plain notes.txt inside its own version folder, not one level higher.
  server_.page("/", page_with_script(std::string(k_pattern_js) + R"JS(
    await call('pdf', 'open_document', pattern(70000), headers('doc-1', '7', 'Bericht über Q3.pdf'));
    await call('text', 'open_document', new TextEncoder().encode('notes\n'), headers('notes', 'v_1', '../notes.txt'));
    await call('json', 'open_document', {id: 'x'}, headers('doc-1', '7', 'a.pdf'));
    await call('missing', 'open_document', pattern(3), {headers: {'x-qen-document': 'doc-1'}});
    await call('zip', 'open_document', pattern(3), headers('doc-1', '8', 'a.zip'));
  )JS"));
  ASSERT_NE(start_and_wait_window(), 0u);

  for (const char* label : {"pdf", "text"}) {
    auto r = server_.wait_report(label);
    ASSERT_TRUE(r) << label;
    EXPECT_TRUE(r->value("ok", false)) << r->dump();
    // The key is looked up first because operator[] on a non-const object would insert a missing
    // key as null, and the check would then pass without any value.
    EXPECT_TRUE(r->contains("value") && (*r)["value"].is_null()) << r->dump();
  }
  // One refusal for each kind of bad call: an object instead of bytes, a missing version header,
  // and a name ending in .zip. The PDF accepted above is made of the same pattern bytes, so it is
  // the name that decides in the last case.
  const struct {
    const char* label;
    const char* error;
  } refused[] = {
      {"json", "expected the file's bytes"}, {"missing", "missing x-qen-version"}, {"zip", "not-a-document"}};
  for (const auto& c : refused) {
    auto r = server_.wait_report(c.label);
    ASSERT_TRUE(r) << c.label;
    // The default is true so that a report without "ok" fails here, just as the default false does
    // for the accepted calls.
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), c.error) << r->dump();
  }

  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 2; })) << "the viewer was given: " << viewed().size();
  const fs::path pdf = store() / "doc-1" / "7" / "Bericht über Q3.pdf";
  const fs::path text = store() / "notes" / "v_1" / "notes.txt";
  auto seen = viewed();
  // The two viewer scripts run on their own and may log in either order, so both lists are sorted
  // before they are compared.
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected{pdf.string(), text.string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(read_file(pdf), pattern(70000));
  EXPECT_EQ(read_file(text), "notes\n");
  // 0222 covers the write bits of owner, group and others. The owner's read bit must remain, or
  // the viewer could not open the copy.
  EXPECT_EQ(mode_of(pdf) & 0222, 0u);
  EXPECT_NE(mode_of(pdf) & 0400, 0u);
  EXPECT_EQ(mode_of(text) & 0222, 0u);
  EXPECT_FALSE(fs::exists(store() / "doc-1" / "8"));
}

TEST_F(DocumentsTest, AFiftyMegabyteDocumentArrivesWhole) {
  // 50 × 1,048,576 = 52,428,800 bytes. The page gets only this number and makes the bytes itself.
  constexpr std::size_t size = 50u << 20;
  server_.page("/",
               page_with_script(std::string(k_pattern_js) + "await call('big', 'open_document', pattern(" +
                                std::to_string(size) + "), headers('big', '1', 'big.pdf'));"));
  ASSERT_NE(start_and_wait_window(), 0u);
  auto r = server_.wait_report("big");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->value("ok", false)) << r->dump();
  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 1; }));
  const fs::path copy = store() / "big" / "1" / "big.pdf";
  EXPECT_EQ(viewed(), std::vector<std::string>{copy.string()});
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 50 MiB.
  EXPECT_TRUE(read_file(copy) == pattern(size)) << "the copy differs from the page's bytes";
}

// Large bodies cross to the bridge's own world in pieces of 1 MiB: every shape a page may hand
// over arrives whole, at and around the edges of a piece, and the page's own bytes stay as they
// were (the bridge lets go of its copies at once, never of the page's).
TEST_F(DocumentsTest, BodiesOfEveryShapeArriveWholeAndThePagesBytesStay) {
  constexpr std::size_t piece = 1u << 20;
  // Offset and length give the slice of the pattern that must be stored. For view-inside the page
  // makes 3,145,747 bytes and the view starts at 7 with 12 fewer, so 3,145,735 are stored, which
  // is three pieces and 7 bytes; the last 5 are left out. The DataView skips 5 bytes and runs to
  // the end, which leaves exactly one piece.
  const struct {
    const char* label;
    const char* body;  // script text that makes the body from `bytes`, the pattern of `size`
    std::size_t size;
    std::size_t offset;  // where in the pattern the stored bytes start
    std::size_t length;  // and how many they are
  } cases[] = {
      {"one-piece", "bytes", piece, 0, piece},
      {"one-byte-more", "bytes", piece + 1, 0, piece + 1},
      {"array-buffer", "bytes.buffer", 2 * piece, 0, 2 * piece},
      {"view-inside", "new Uint8Array(bytes.buffer, 7, bytes.length - 12)", 3 * piece + 19, 7, 3 * piece + 7},
      {"data-view", "new DataView(bytes.buffer, 5)", piece + 5, 5, piece},
      {"blob", "new Blob([bytes], {type: 'application/pdf'})", piece + piece / 2, 0, piece + piece / 2},
  };
  std::string script = k_pattern_js;
  for (const auto& c : cases) {
    // The braces give each case its own scope, so the same constant names can be declared again.
    // The slice is an independent copy taken before the call, to compare with afterwards.
    script += "{ const bytes = pattern(" + std::to_string(c.size) + "); const before = bytes.slice();\n";
    script += "  await call('" + std::string(c.label) + "', 'open_document', " + c.body + ", headers('" +
              c.label + "', '1', 'a.pdf'));\n";
    // The length is compared first: a buffer that was transferred away leaves an empty array, for
    // which every() is true.
    script += "  const same = bytes.length === before.length && bytes.every((b, i) => b === before[i]);\n";
    script += "  await report('" + std::string(c.label) + "-kept', {same}); }\n";
  }
  server_.page("/", page_with_script(script));
  ASSERT_NE(start_and_wait_window(), 0u);
  for (const auto& c : cases) {
    auto r = server_.wait_report(c.label);
    ASSERT_TRUE(r) << c.label;
    EXPECT_TRUE(r->value("ok", false)) << c.label << ": " << r->dump();
    auto kept = server_.wait_report(std::string(c.label) + "-kept");
    ASSERT_TRUE(kept) << c.label;
    EXPECT_TRUE(kept->value("same", false)) << c.label << ": the page's own bytes changed";
    const std::string expected = pattern(c.size).substr(c.offset, c.length);
    EXPECT_TRUE(read_file(store() / c.label / "1" / "a.pdf") == expected) << c.label << ": the copy differs";
  }
}

// The two ages, 8 and 6 days, lie on either side of the limit. They are set on the version folders
// while the files inside are new, so it is the folder's time that has to count.
TEST_F(DocumentsTest, CopiesOlderThanSevenDaysGoAtStart) {
  constexpr std::time_t day = 86'400;
  write_file(store() / "old" / "1" / "old.pdf", "old");
  // The stored copies are read-only, so the clean-up must also manage a file without write
  // permission.
  fs::permissions(store() / "old" / "1" / "old.pdf", fs::perms::owner_read);
  set_age(store() / "old" / "1", 8 * day);
  write_file(store() / "kept" / "1" / "kept.pdf", "kept");
  set_age(store() / "kept" / "1", 6 * day);
  server_.page("/", page_with_script("await report('loaded', {});"));

  ASSERT_NE(start_and_wait_window(), 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  // The whole folder of the id must go, not just the version inside it. It is polled because the
  // page's report does not show that the clean-up has finished.
  EXPECT_TRUE(wait_for([&] { return !fs::exists(store() / "old"); })) << "the old copy is still there";
  EXPECT_EQ(read_file(store() / "kept" / "1" / "kept.pdf"), "kept");
}

TEST_F(DocumentsTest, ADownloadInTheMainViewLandsInDownloadsUnderAFreeName) {
  const fs::path downloads = session().root() / "home" / "Downloads";
  write_file(session().root() / "config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
  write_file(downloads / "report.pdf", "first");
  // With report.pdf and report (1).pdf both taken, the next free name is report (2).pdf, and
  // neither earlier file may be overwritten.
  write_file(downloads / "report (1).pdf", "second");
  const std::string body = pattern(200000);
  server_.attachment("/files/report.pdf", "report.pdf", body);
  server_.page("/", page_with_script("await report('loaded', {}); location.href = '/files/report.pdf';"));

  ASSERT_NE(start_and_wait_window(), 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  const fs::path saved = downloads / "report (2).pdf";
  // The content is compared, not just the existence, so a partly written file keeps the poll
  // going. The list of names is built only when the check fails.
  EXPECT_TRUE(wait_for([&] { return read_file_if_exists(saved) == body; })) << "in Downloads: " << [&] {
    std::string names;
    for (const auto& e : fs::directory_iterator(downloads)) names += e.path().filename().string() + "; ";
    return names;
  }();
  EXPECT_EQ(read_file(downloads / "report.pdf"), "first");
  EXPECT_EQ(read_file(downloads / "report (1).pdf"), "second");
}

// The notification server of the test's session bus: what it was given, one JSON value a line.
class Notifications {
 public:
  // log_ is declared before server_ and so is set when the process is started with its path. The
  // session is held by reference and must outlive this object.
  explicit Notifications(Session& session) : session_(session), log_(session.root() / "notifications.txt") {
    server_ =
        Process::start({tool(), "serve", log_.string()}, session.env(), session.root() / "notifications.err");
  }
  // The tool's first line is its own "ready", so any line at all means that it is up.
  bool ready() {
    return wait_for([&] { return !lines().empty(); });
  }
  std::vector<Json> lines() const {
    std::vector<Json> out;
    std::istringstream in(read_file_if_exists(log_).value_or(""));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // With the "ready" line and three notifications in the log, this returns three values.
  std::vector<Json> shown() const {
    auto all = lines();
    if (!all.empty()) all.erase(all.begin());  // the server's own "ready"
    return all;
  }
  // As if the user clicked the action `key` of notification `id`.
  bool click(unsigned id, const std::string& key) {
    // True means that the tool ended with status 0, not that the program has acted on the click,
    // so callers wait for the effect.
    return run_command({tool(), "invoke", std::to_string(id), key}, session_.env()).status == 0;
  }

 private:
  static std::string tool() { return (build_dir() / "tests" / "e2e" / "qen-e2e-notifications").string(); }
  Session& session_;
  std::filesystem::path log_;
  Process server_;
};

// A finished download says so on the desktop, with the file's name; its buttons open the file with
// its default application and the folder with the file manager. A forged click names an address
// the program never offered and opens nothing.
TEST_F(DocumentsTest, AFinishedDownloadShowsANotificationThatOpensTheFileOrItsFolder) {
  // Started before the program, so that a notification server is on the bus when the first
  // download finishes.
  Notifications notifications(session());
  ASSERT_TRUE(notifications.ready()) << "the notification server did not start";
  const fs::path downloads = session().root() / "home" / "Downloads";
  write_file(session().root() / "config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
  fs::create_directories(downloads);
  // The file manager: it records the folder it was given.
  const fs::path folders_log = session().root() / "folders.txt";
  const fs::path recorder = session().root() / "record-folder";
  write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + folders_log.string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  write_file(session().root() / "data" / "applications" / "qen-e2e-files.desktop",
             "[Desktop Entry]\nType=Application\nName=Files\nExec=" + recorder.string() +
                 " %f\nMimeType=inode/directory;\nNoDisplay=true\n");
  std::ofstream(session().root() / "config" / "mimeapps.list", std::ios::app)
      << "inode/directory=qen-e2e-files.desktop\n";

  // Three downloads, from frames of the page: a notification takes one click, as on a desktop.
  for (const char* name : {"forged.pdf", "folder.pdf", "open.pdf"})
    server_.attachment(std::string("/files/") + name, name, pattern(5000));
  server_.page("/", page_with_script(R"JS(
    await report('loaded', {});
    for (const name of ['forged.pdf', 'folder.pdf', 'open.pdf']) {
      const frame = document.createElement('iframe');
      frame.src = '/files/' + name;
      document.body.append(frame);
    }
  )JS"));
  ASSERT_NE(start_and_wait_window(), 0u);
  ASSERT_TRUE(wait_for([&] { return notifications.shown().size() == 3; }))
      << "notifications: " << notifications.shown().size();
  // The downloads run side by side and may finish in any order, so notifications are found by
  // their body, which is the file name.
  std::map<std::string, Json> by_file;
  for (const Json& shown : notifications.shown()) {
    const std::string file = shown.value("body", "");
    by_file[file] = shown;
    EXPECT_EQ(read_file(downloads / file), pattern(5000)) << "notified before " << file << " was complete";
    EXPECT_EQ(shown.value("summary", ""), "Download finished") << shown.dump();
    EXPECT_EQ(shown.value("desktop_entry", ""), "app.tavu.qen.desktop") << shown.dump();
  }
  // Three notifications with a repeated body would leave fewer entries here.
  ASSERT_EQ(by_file.size(), 3u);
  // Pairs of key and label; the click on the notification itself is "default".
  auto key = [&](const std::string& file, const std::string& label) {
    // Six entries are three pairs: "default" with an empty label, then the two buttons. Keys stand
    // at 0, 2 and 4 with the label right after each, so the search steps by two and returns the
    // entry before the matching label.
    const auto actions = by_file[file]["actions"].get<std::vector<std::string>>();
    EXPECT_EQ(actions.size(), 6u) << by_file[file].dump();
    for (std::size_t i = 0; i + 1 < actions.size(); i += 2)
      if (actions[i + 1] == label) return actions[i];
    ADD_FAILURE() << "no " << label << " in " << by_file[file].dump();
    return std::string();
  };
  auto id = [&](const std::string& file) { return by_file[file].value("id", 0u); };
  EXPECT_EQ(key("open.pdf", ""), "default");

  // Sent first, so that anything it opened has the time of the two later clicks to turn up in the
  // logs.
  ASSERT_TRUE(notifications.click(id("forged.pdf"), "app.open-notified('999')"));
  ASSERT_TRUE(notifications.click(id("folder.pdf"), key("folder.pdf", "Show in folder")));
  ASSERT_TRUE(wait_for([&] { return read_file_if_exists(folders_log).has_value(); }))
      << "no folder was shown";
  EXPECT_EQ(read_file(folders_log), downloads.string() + "\n");
  ASSERT_TRUE(notifications.click(id("open.pdf"), key("open.pdf", "Open")));
  ASSERT_TRUE(wait_for([&] { return viewed().size() == 1; })) << "the file was not opened";
  EXPECT_EQ(viewed(), std::vector<std::string>{(downloads / "open.pdf").string()});
  EXPECT_EQ(read_file(folders_log), downloads.string() + "\n") << "the forged click opened something";
  EXPECT_TRUE(session().opened().empty());
}

class KeptDocumentsTest : public DocumentsTest {
 protected:
  KeptDocumentsTest() : DocumentsTest({.accessibility = true}) {}
};

// Copies handed over while the server was up are listed on the error page once it has gone away,
// newest first, and one opens in the default viewer from there; the server's pages cannot call
// the commands that list and open them.
TEST_F(KeptDocumentsTest, TheErrorPageListsTheKeptCopiesAndOpensOne) {
  // Held in an optional so that the test can destroy the server while the program is running.
  std::optional<FixtureServer> server;
  server.emplace();
  server->page("/", page_with_script(std::string(k_pattern_js) + R"JS(
    await call('pdf', 'open_document', pattern(5000), headers('doc-1', '7', 'Bericht über Q3.pdf'));
    await call('text', 'open_document', new TextEncoder().encode('notes\n'), headers('notes', 'v_1', 'notes.txt'));
    await call('list', 'kept_documents', {});
    await call('open', 'open_kept_document', {id: 'doc-1', version: '7', name: 'Bericht über Q3.pdf'});
  )JS"));
  session().write_server_json(server->origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  for (const char* label : {"pdf", "text"}) {
    auto r = server->wait_report(label);
    ASSERT_TRUE(r && r->value("ok", false)) << label;
  }
  for (const auto& [label, command] : {std::pair{"list", "kept_documents"}, {"open", "open_kept_document"}}) {
    auto r = server->wait_report(label);
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->value("error", ""), std::string("not allowed: ") + command) << r->dump();
  }
  // Both openings must be in the log before the button is pressed later, so that a third line can
  // only come from that press.
  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 2; }));
  const fs::path pdf = store() / "doc-1" / "7" / "Bericht über Q3.pdf";
  // The report is older, so it comes second.
  set_age(pdf, 86'400);

  // Copied before the reset, since the error page is still expected to name this address once the
  // server is gone.
  const std::string origin = server->origin();
  server.reset();
  key(w, "F5");
  const auto& texts = error_texts(Language::english);
  // Returns the position of a button on the screen, or -1. In the condition below, a missing
  // report gives -1, which is never greater than the position of notes.txt, so one comparison
  // covers both presence and order.
  const auto index_of = [](const Screen& s, const std::string& name) {
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s[i].role == "push button" && s[i].name == name) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    return error_page_shows(s, Language::english, origin + "/", texts.refused) &&
           shows(s, "Kept documents") && index_of(s, "notes.txt") >= 0 &&
           index_of(s, "Bericht über Q3.pdf") > index_of(s, "notes.txt");
  })) << to_string(last_screen());
  bool dated = false;
  // Name and text are joined because either may hold the words, and one match among all the
  // elements is enough.
  for (const auto& a : last_screen()) dated |= (a.name + a.text).starts_with("kept on ");
  EXPECT_TRUE(dated) << "no time of keeping is shown:\n" << to_string(last_screen());

  ASSERT_TRUE(press("Bericht über Q3.pdf"));
  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 3; })) << "the viewer was not given the copy";
  // The log only grows at its end, so its last line is the opening from the error page.
  EXPECT_EQ(viewed().back(), pdf.string());
  EXPECT_EQ(read_file(pdf), pattern(5000));
}

}  // namespace
}  // namespace qen::e2e
