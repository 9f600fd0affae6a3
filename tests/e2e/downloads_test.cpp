// Downloads from the main view, as a user makes them: a click on a link of the server's page, or
// on a button that starts several at once. Whether or not the user has a Downloads folder, no
// download replaces or removes a file, downloads of one name get names of their own, and one that
// fails leaves nothing behind and is told in a notification.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "e2e_harness.hpp"
#include "poll.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

// The regular files directly in a folder, with their bytes: what the user finds there.
using Files = std::map<std::string, std::string>;

Files files_in(const fs::path& folder) {
  Files found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found[it->path().filename().string()] = read_file(it->path());
  }
  return found;
}

std::string to_string(const Files& files) {
  std::string out;
  for (const auto& [name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + " bytes); ";
  return out.empty() ? "(none)" : out;
}

std::string body_of(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed + (i >> 9)) & 0xFF);
  return bytes;
}

// A link and a button at fixed places of the page, so the test clicks where a user would.
constexpr int k_link_x = 160, k_link_y = 70;
constexpr int k_button_x = 160, k_button_y = 170;
const char* k_page_body = R"(
  <a id="one" href="/files/report.pdf"
     style="position:absolute;left:40px;top:40px;width:240px;height:60px;display:block">Download the report</a>
  <button id="all" style="position:absolute;left:40px;top:140px;width:240px;height:60px">Download four</button>)";
const char* k_page_script = R"JS(
  document.getElementById('all').onclick = () => {
    for (let i = 1; i <= 4; ++i) {
      const frame = document.createElement('iframe');
      frame.src = '/files/report.pdf?copy=' + i;
      document.body.append(frame);
    }
  };
  await report('loaded', {});
)JS";

class DownloadsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
    server_.page("/", page_with_script(k_page_script, k_page_body));
  }

  // The user's Downloads folder, named in user-dirs.dirs; without one the home folder takes the
  // downloads, as the engine proposes.
  fs::path use_folder(bool downloads_folder) {
    const fs::path home = session().root() / "home";
    if (!downloads_folder) return home;
    const fs::path downloads = home / "Downloads";
    fs::create_directories(downloads);
    std::ofstream(session().root() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    return downloads;
  }

  // The user's own files of that name, already there before any download.
  static void put_earlier_files(const fs::path& folder) {
    std::ofstream(folder / "report.pdf", std::ios::binary) << "the user's own report";
    std::ofstream(folder / "report (2).pdf", std::ios::binary) << "kept from last year";
    std::ofstream(folder / "notes.txt", std::ios::binary) << "notes";
  }

  Window start() {
    Window w = start_and_wait_window();
    if (w != 0 && !server_.wait_report("loaded")) return 0;
    return w;
  }

  // Waits until the folder holds exactly `expected`: every download complete, nothing partial.
  bool folder_becomes(const fs::path& folder, const Files& expected) {
    return test::poll_until([&] { return files_in(folder) == expected; }, k_deadline);
  }

  FixtureServer server_;
};

class DownloadsInARow : public DownloadsTest, public ::testing::WithParamInterface<bool> {};

// One after another, three downloads of a name that is taken: each gets the next free number
// (past the user's "report (2).pdf"), and the user's files keep their bytes.
TEST_P(DownloadsInARow, EachGetsANameOfItsOwnAndNoFileIsReplaced) {
  const fs::path folder = use_folder(GetParam());
  put_earlier_files(folder);
  const std::string body = body_of(300'000, 1);
  server_.attachment("/files/report.pdf", "report.pdf", body);
  Window w = start();
  ASSERT_NE(w, 0u);

  Files expected = files_in(folder);
  for (const char* name : {"report (1).pdf", "report (3).pdf", "report (4).pdf"}) {
    click(w, k_link_x, k_link_y);
    expected[name] = body;
    ASSERT_TRUE(folder_becomes(folder, expected))
        << "after the download of " << name << " the folder holds " << to_string(files_in(folder));
  }
  EXPECT_EQ(server_.loads("/files/report.pdf"), 3u);
}

// Four downloads of one name at once: the answers are held until all four were asked for, so the
// engine has all four names to choose at the same time.
TEST_P(DownloadsInARow, FourAtOnceGetFourNames) {
  const fs::path folder = use_folder(GetParam());
  put_earlier_files(folder);
  const std::string body = body_of(200'000, 2);
  server_.attachment("/files/report.pdf", "report.pdf", body);
  server_.hold("/files/report.pdf");
  Window w = start();
  ASSERT_NE(w, 0u);

  Files expected = files_in(folder);
  click(w, k_button_x, k_button_y);
  ASSERT_TRUE(server_.wait_loads("/files/report.pdf", 4)) << "the page did not ask for four";
  server_.release("/files/report.pdf");
  for (const char* name : {"report (1).pdf", "report (3).pdf", "report (4).pdf", "report (5).pdf"})
    expected[name] = body;
  EXPECT_TRUE(folder_becomes(folder, expected)) << "the folder holds " << to_string(files_in(folder));
}

std::string folder_name(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "InDownloads" : "InHome";
}
INSTANTIATE_TEST_SUITE_P(WithAndWithoutADownloadsFolder, DownloadsInARow, ::testing::Values(true, false),
                         folder_name);

// The notifications the session's notification service (a fake one on the test's bus) was given.
class Notifications {
 public:
  explicit Notifications(Session& session) : log_(session.root() / "notifications.jsonl") {
    service_ =
        Process::start({tool(), "serve", log_.string()}, session.env(), session.root() / "notifications.err");
  }
  ~Notifications() { service_.stop(); }
  std::vector<Json> lines() const {
    std::vector<Json> out;
    std::istringstream in(read_file_if_exists(log_).value_or(""));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line, nullptr, false));
    return out;
  }
  std::optional<Json> with_summary(const std::string& summary) const {
    for (const auto& line : lines())
      if (line.is_object() && line.value("summary", "") == summary) return line;
    return std::nullopt;
  }

 private:
  static std::string tool() { return (build_dir() / "tests" / "e2e" / "qen-e2e-notifications").string(); }
  fs::path log_;
  Process service_;
};

// The body stops half-way (its whole length announced): the folder ends as it was, with no
// partial file and no empty name left taken, and the user is told which file failed and why. The
// next try of the same file then takes the name the failed one had.
TEST_F(DownloadsTest, ADownloadThatFailsHalfWayLeavesTheFolderAsItWasAndIsTold) {
  Notifications notifications(session());
  ASSERT_TRUE(test::poll_until([&] { return !notifications.lines().empty(); }, k_deadline))
      << "the notification service did not start";
  const fs::path folder = use_folder(true);
  put_earlier_files(folder);
  const std::string body = body_of(400'000, 3);
  server_.attachment_cut_short("/files/report.pdf", "report.pdf", body, 150'000);
  Window w = start();
  ASSERT_NE(w, 0u);
  const Files before = files_in(folder);

  click(w, k_link_x, k_link_y);
  std::optional<Json> told;
  ASSERT_TRUE(test::poll_until(
      [&] { return (told = notifications.with_summary("Download failed")).has_value(); }, k_deadline))
      << "no failure was told; the folder holds " << to_string(files_in(folder));
  const std::string text = told->value("body", "");
  EXPECT_TRUE(text.starts_with("report (1).pdf: ") && text.size() > 16) << text;
  EXPECT_FALSE(notifications.with_summary("Download finished")) << "a cut body counted as finished";
  EXPECT_TRUE(folder_becomes(folder, before)) << "the folder holds " << to_string(files_in(folder));
  std::error_code ec;
  std::size_t entries = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++entries;
  EXPECT_EQ(entries, before.size()) << "something besides the user's files is left in the folder";

  server_.attachment("/files/report.pdf", "report.pdf", body);
  click(w, k_link_x, k_link_y);
  Files after = before;
  after["report (1).pdf"] = body;
  EXPECT_TRUE(folder_becomes(folder, after)) << "the folder holds " << to_string(files_in(folder));
}

// The window is closed while a download runs: the download counts as cancelled, and what it had
// written (its name, its partial body) goes with the program.
TEST_F(DownloadsTest, ClosingTheWindowDuringADownloadLeavesTheFolderAsItWas) {
  const fs::path folder = use_folder(true);
  put_earlier_files(folder);
  server_.attachment_stalled("/files/report.pdf", "report.pdf", body_of(400'000, 5), 150'000);
  Window w = start();
  ASSERT_NE(w, 0u);
  const Files before = files_in(folder);

  click(w, k_link_x, k_link_y);
  ASSERT_TRUE(test::poll_until(
      [&] {
        for (const auto& [name, bytes] : files_in(folder))
          if (!before.count(name) && bytes.size() == 150'000) return true;
        return false;
      },
      k_deadline))
      << "the download's first part never arrived; the folder holds " << to_string(files_in(folder));
  EXPECT_EQ(close_and_wait(w), 0);
  EXPECT_TRUE(folder_becomes(folder, before)) << "the folder holds " << to_string(files_in(folder));
}

// A Downloads folder that cannot be made (a file has its name): nothing is saved anywhere else,
// the user's files stay, and the user is told the system's reason.
TEST_F(DownloadsTest, ADownloadWithNowhereToGoIsToldAndTouchesNothing) {
  Notifications notifications(session());
  ASSERT_TRUE(test::poll_until([&] { return !notifications.lines().empty(); }, k_deadline));
  const fs::path home = session().root() / "home";
  std::ofstream(home / "Downloads") << "a file, not a folder";
  std::ofstream(session().root() / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (home / "Downloads" / "inside").string() << "\"\n";
  server_.attachment("/files/report.pdf", "report.pdf", body_of(10'000, 4));
  Window w = start();
  ASSERT_NE(w, 0u);
  const Files before = files_in(home);

  click(w, k_link_x, k_link_y);
  std::optional<Json> told;
  ASSERT_TRUE(test::poll_until(
      [&] { return (told = notifications.with_summary("Download failed")).has_value(); }, k_deadline));
  EXPECT_EQ(told->value("body", ""), "report.pdf: Not a directory") << told->dump();
  EXPECT_EQ(files_in(home), before);
  EXPECT_EQ(read_file(home / "Downloads"), "a file, not a folder");
}

}  // namespace
}  // namespace qen::e2e
