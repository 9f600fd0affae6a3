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
#include <sstream>
#include <thread>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = k_deadline) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void set_age(const fs::path& p, std::time_t seconds_ago) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

mode_t mode_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mode & 07777;
}

// The bytes the pages below make: (i * 31 + (i >> 10)) mod 256.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 10)) & 0xFF);
  return bytes;
}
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
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
    install_fake_viewer();
  }

  fs::path store() { return session().app_data_dir() / "documents"; }
  fs::path viewed_log() { return session().root() / "viewed.txt"; }

  // What the fake viewer was given, one path a line.
  std::vector<std::string> viewed() {
    std::vector<std::string> lines;
    std::istringstream in(read_file_if_exists(viewed_log()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  FixtureServer server_;

 private:
  // The default application of PDF and plain text files: it records the path it was given.
  void install_fake_viewer() {
    const fs::path recorder = session().root() / "record-viewed";
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + viewed_log().string() + "'\n");
    fs::permissions(recorder, fs::perms::owner_all);
    write_file(session().root() / "data" / "applications" / "qen-e2e-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + recorder.string() +
                   " %f\nMimeType=application/pdf;text/plain;\nNoDisplay=true\n");
    std::ofstream(session().root() / "config" / "mimeapps.list", std::ios::app)
        << "application/pdf=qen-e2e-viewer.desktop\ntext/plain=qen-e2e-viewer.desktop\n";
  }
};

TEST_F(DocumentsTest, TheDefaultViewerGetsAReadOnlyCopyOfTheBytes) {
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
    EXPECT_TRUE(r->contains("value") && (*r)["value"].is_null()) << r->dump();
  }
  const struct {
    const char* label;
    const char* error;
  } refused[] = {
      {"json", "expected the file's bytes"}, {"missing", "missing x-qen-version"}, {"zip", "not-a-document"}};
  for (const auto& c : refused) {
    auto r = server_.wait_report(c.label);
    ASSERT_TRUE(r) << c.label;
    EXPECT_FALSE(r->value("ok", true)) << r->dump();
    EXPECT_EQ(r->value("error", ""), c.error) << r->dump();
  }

  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 2; })) << "the viewer was given: " << viewed().size();
  const fs::path pdf = store() / "doc-1" / "7" / "Bericht über Q3.pdf";
  const fs::path text = store() / "notes" / "v_1" / "notes.txt";
  auto seen = viewed();
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected{pdf.string(), text.string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(read_file(pdf), pattern(70000));
  EXPECT_EQ(read_file(text), "notes\n");
  EXPECT_EQ(mode_of(pdf) & 0222, 0u);
  EXPECT_NE(mode_of(pdf) & 0400, 0u);
  EXPECT_EQ(mode_of(text) & 0222, 0u);
  EXPECT_FALSE(fs::exists(store() / "doc-1" / "8"));
}

TEST_F(DocumentsTest, AFiftyMegabyteDocumentArrivesWhole) {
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
  EXPECT_TRUE(read_file(copy) == pattern(size)) << "the copy differs from the page's bytes";
}

TEST_F(DocumentsTest, CopiesOlderThanSevenDaysGoAtStart) {
  constexpr std::time_t day = 86'400;
  write_file(store() / "old" / "1" / "old.pdf", "old");
  fs::permissions(store() / "old" / "1" / "old.pdf", fs::perms::owner_read);
  set_age(store() / "old" / "1", 8 * day);
  write_file(store() / "kept" / "1" / "kept.pdf", "kept");
  set_age(store() / "kept" / "1", 6 * day);
  server_.page("/", page_with_script("await report('loaded', {});"));

  ASSERT_NE(start_and_wait_window(), 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  EXPECT_TRUE(wait_for([&] { return !fs::exists(store() / "old"); })) << "the old copy is still there";
  EXPECT_EQ(read_file(store() / "kept" / "1" / "kept.pdf"), "kept");
}

TEST_F(DocumentsTest, ADownloadInTheMainViewLandsInDownloadsUnderAFreeName) {
  const fs::path downloads = session().root() / "home" / "Downloads";
  write_file(session().root() / "config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
  write_file(downloads / "report.pdf", "first");
  write_file(downloads / "report (1).pdf", "second");
  const std::string body = pattern(200000);
  server_.attachment("/files/report.pdf", "report.pdf", body);
  server_.page("/", page_with_script("await report('loaded', {}); location.href = '/files/report.pdf';"));

  ASSERT_NE(start_and_wait_window(), 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  const fs::path saved = downloads / "report (2).pdf";
  EXPECT_TRUE(wait_for([&] { return read_file_if_exists(saved) == body; })) << "in Downloads: " << [&] {
    std::string names;
    for (const auto& e : fs::directory_iterator(downloads)) names += e.path().filename().string() + "; ";
    return names;
  }();
  EXPECT_EQ(read_file(downloads / "report.pdf"), "first");
  EXPECT_EQ(read_file(downloads / "report (1).pdf"), "second");
}

class KeptDocumentsTest : public DocumentsTest {
 protected:
  KeptDocumentsTest() : DocumentsTest({.accessibility = true}) {}
};

// Copies handed over while the server was up are listed on the error page once it has gone away,
// newest first, and one opens in the default viewer from there; the server's pages cannot call
// the commands that list and open them.
TEST_F(KeptDocumentsTest, TheErrorPageListsTheKeptCopiesAndOpensOne) {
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
  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 2; }));
  const fs::path pdf = store() / "doc-1" / "7" / "Bericht über Q3.pdf";
  // The report is older, so it comes second.
  set_age(pdf, 86'400);

  const std::string origin = server->origin();
  server.reset();
  key(w, "F5");
  const auto& texts = error_texts(Language::english);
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
  for (const auto& a : last_screen()) dated |= (a.name + a.text).starts_with("kept on ");
  EXPECT_TRUE(dated) << "no time of keeping is shown:\n" << to_string(last_screen());

  ASSERT_TRUE(press("Bericht über Q3.pdf"));
  ASSERT_TRUE(wait_for([&] { return viewed().size() >= 3; })) << "the viewer was not given the copy";
  EXPECT_EQ(viewed().back(), pdf.string());
  EXPECT_EQ(read_file(pdf), pattern(5000));
}

}  // namespace
}  // namespace qen::e2e
