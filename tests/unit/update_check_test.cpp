#include "updates/update_check.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/dir_entries.hpp"
#include "support/fake_toolkit.hpp"

namespace qen::updates {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The expected texts are spelled out whole and compared exactly, quotation marks included. They
// contain version 1.0.1, so a test that uses them has to script an update of that version.
constexpr const char* k_offer_en = "QEN 1.0.1 is available. Update now? QEN restarts afterwards.";
constexpr const char* k_offer_de = "QEN 1.0.1 ist verfügbar. Jetzt aktualisieren? QEN startet danach neu.";
constexpr const char* k_failure_en =
    "The update could not be installed. QEN will try again at the next start.";
constexpr const char* k_failure_de =
    "Das Update konnte nicht installiert werden. QEN versucht es beim nächsten Start erneut.";
constexpr const char* k_pacman_en = "QEN 1.0.1 is available. Update with “sudo pacman -Syu”.";
constexpr const char* k_pacman_de = "QEN 1.0.1 ist verfügbar. Aktualisieren Sie mit „sudo pacman -Syu“.";
constexpr const char* k_apt_en = "QEN 1.0.1 is available. Update with “sudo apt update && sudo apt upgrade”.";
constexpr const char* k_apt_de =
    "QEN 1.0.1 ist verfügbar. Aktualisieren Sie mit „sudo apt update && sudo apt upgrade“.";

class ScriptedDialogs : public platform::Dialogs {
 public:
  std::deque<bool> answers;  // false once they run out, as when the box is closed
  // In the order they appeared: after an accepted offer whose installation fails, index 0 is the
  // offer and index 1 the warning.
  std::vector<platform::MessageBox> shown;
  bool show_message_box(const platform::MessageBox& box) override {
    // Recorded before an answer is looked for, so a box nobody scripted an answer for still
    // counts.
    shown.push_back(box);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// What every updater the factory built was asked, in order, across checks.
struct UpdaterScript {
  // Feed addresses handed to the fixture's factory, refused ones included. The factory in
  // run_first_check does not fill it.
  std::vector<std::string> built_for;
  // program_place() leaves no entry here, so the expected lists name only checks, installations
  // and restarts.
  std::vector<std::string> calls;
  std::deque<Result<std::optional<Update>>> checks;  // no update once they run out
  // When set, the fixture's factory fails with this text and builds no updater.
  std::optional<std::string> refuse_feed;
  Status install_result;
  // Fails unless a test says otherwise, because a restart that works does not return. A test that
  // accepts an offer and leaves this alone therefore gets a warning box as well.
  Status restart_result = fail("exec failed");
  // Success by default, which permits the offer; a failure here turns the offer into a notice.
  Status replaceable;
};

// A new one is built for each check, so it keeps no state of its own: everything lives in the
// script, which it holds by reference and which must outlive it.
class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(UpdaterScript& script) : script_(script) {}
  ProgramPlace program_place() override { return {"/usr/local/bin", script_.replaceable}; }
  Result<std::optional<Update>> check() override {
    // Logged before the queue is looked at, so a check that finds nothing is counted too.
    script_.calls.push_back("check");
    if (script_.checks.empty()) return std::optional<Update>();
    // Moved out before pop_front destroys the element; each scripted result serves one check.
    auto next = std::move(script_.checks.front());
    script_.checks.pop_front();
    return next;
  }
  Status download_and_install(const Update& update) override {
    // The version goes into the log entry, for example "download_and_install 1.0.1", so a test
    // also sees which update was installed.
    script_.calls.push_back("download_and_install " + update.release.version);
    return script_.install_result;
  }
  Status restart() override {
    script_.calls.push_back("restart");
    return script_.restart_result;
  }

 private:
  UpdaterScript& script_;
};

// Builds an update that differs by version and notes. The package values are filler: FakeUpdater
// reads nothing of an update but its release version.
Update update(const std::string& version, std::optional<std::string> notes = std::nullopt) {
  Update u;
  u.release.version = version;
  u.release.notes = std::move(notes);
  u.package = {"https://dl.example/qen-" + version, "c2ln"};
  return u;
}

// Starts a check in a world of its own and lets its first wait end, so the first check runs.
void run_first_check(test::FakeToolkit& fake, ScriptedDialogs& dialogs, UpdaterScript& script,
                     const UpdateCheckSettings& settings) {
  platform::TaskServices services{
      fake, fake, fake, dialogs, fake, fake.permissions(), fake.http(), fake.stop_token()};
  // The factory keeps a reference to script, and a caller may run further checks after this
  // function has returned, so script must live as long as tasks of fake are run.
  start_update_check(
      services,
      [&script](const std::string&) -> Result<std::unique_ptr<Updater>> {
        return std::unique_ptr<Updater>(new FakeUpdater(script));
      },
      settings);
  // Guards the back() below, which is undefined on an empty container. A failed ASSERT leaves this
  // function only; the calling test goes on.
  ASSERT_FALSE(fake.delayed_tasks.empty());
  // The entry stays in delayed_tasks after its task has run. The size therefore counts all waits
  // asked for so far: 1 after this function means that the task ended, 2 that it wants to check
  // again.
  fake.spawn(fake.delayed_tasks.back().task);
  fake.run_tasks();
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    // Names the server from which the feed address is formed. Tests that make a FakeToolkit of
    // their own do not get this file.
    test::write_file(fake_.roaming_dir() / "server.json", R"({"url":"https://docs.example"})");
    // Replaces the default markers with paths that do not exist, so that a marker installed on the
    // machine running the tests cannot turn an offer into a notice.
    settings_.package_managers = {{fake_.root() / "no-pacman", "sudo pacman -Syu"},
                                  {fake_.root() / "no-apt", "sudo apt update && sudo apt upgrade"}};
  }

  void start() {
    start_update_check(
        services_,
        [this](const std::string& feed) -> Result<std::unique_ptr<Updater>> {
          // Noted before the refusal below, so that built_for counts refused attempts as well.
          script_.built_for.push_back(feed);
          if (script_.refuse_feed) return fail(*script_.refuse_feed);
          return std::unique_ptr<Updater>(new FakeUpdater(script_));
        },
        settings_);
  }

  // The waits the task has asked for so far.
  std::vector<std::chrono::milliseconds> waits() const {
    // Entries are not removed when their wait ends, so this is the whole history, the first wait
    // at the front.
    std::vector<std::chrono::milliseconds> out;
    for (const auto& d : fake_.delayed_tasks) out.push_back(d.delay);
    return out;
  }
  // Lets the latest wait end: its task runs on the task runtime, as the real timer would.
  void end_wait() {
    // Needs start() first. If the task asked for no new wait since the last call, back() is still
    // the old entry and its task would run a second time.
    ASSERT_FALSE(fake_.delayed_tasks.empty());
    fake_.spawn(fake_.delayed_tasks.back().task);
    fake_.run_tasks();
  }

  test::FakeToolkit fake_;
  ScriptedDialogs dialogs_;
  // Its initialiser calls fake_.permissions(), fake_.http() and fake_.stop_token(), and members
  // are initialised in the order they are declared, so fake_ and dialogs_ must stay above it.
  platform::TaskServices services_{
      fake_, fake_, fake_, dialogs_, fake_, fake_.permissions(), fake_.http(), fake_.stop_token()};
  UpdaterScript script_;
  UpdateCheckSettings settings_;
};

TEST_F(UpdateCheckTest, WithoutAnUpdateItChecksAfterTenSecondsThenEverySixHoursAndStaysQuiet) {
  EXPECT_EQ(settings_.first_delay, 10s);
  EXPECT_EQ(settings_.interval, 21600s);
#ifdef _WIN32
  // No package manager installs the program on Windows: its markers mean nothing there.
  EXPECT_TRUE(UpdateCheckSettings{}.package_managers.empty());
#else
  // The order is part of the expectation, since the first marker found decides which command is
  // named.
  EXPECT_EQ(
      UpdateCheckSettings{}.package_managers,
      (std::vector<PackageManager>{{"/usr/share/qen-desktop/pacman", "sudo pacman -Syu"},
                                   {"/usr/share/qen-desktop/apt", "sudo apt update && sudo apt upgrade"}}));
#endif
  start();
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{10s}));
  EXPECT_TRUE(script_.calls.empty()) << "checked before the first wait ended";
  // A failed check and one that finds nothing are treated alike. The third check below finds the
  // queue empty, which again means no update.
  script_.checks.push_back(fail("feed unreachable"));
  script_.checks.push_back(std::optional<Update>());
  for (int i = 1; i <= 3; ++i) end_wait();
  // Four waits for three checks: the one from the start, then one after each check. 21600 s are
  // six hours.
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{10s, 21600s, 21600s, 21600s}));
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"check", "check", "check"}));
  EXPECT_EQ(script_.built_for, std::vector<std::string>(3, "https://docs.example/api/desktop/update.json"));
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(UpdateCheckTest, TheFeedAddressIsFormedAnewForEveryCheck) {
  start();
  end_wait();
  // Changed between two checks of the same task: an address remembered from the start would show
  // up as a repeated first entry.
  test::write_file(fake_.roaming_dir() / "server.json", R"({"url":"http://127.0.0.1:8123"})");
  end_wait();
  // Without the file the address falls back to the built-in server, as the third entry shows.
  std::filesystem::remove(fake_.roaming_dir() / "server.json");
  end_wait();
  ASSERT_EQ(script_.built_for.size(), 3u);
  EXPECT_EQ(script_.built_for[0], "https://docs.example/api/desktop/update.json");
  // A plain-http server is handed on as it is; the updater is the one that refuses it.
  EXPECT_EQ(script_.built_for[1], "http://127.0.0.1:8123/api/desktop/update.json");
  EXPECT_EQ(script_.built_for[2], "https://qen.tavu.app/api/desktop/update.json");
}

TEST_F(UpdateCheckTest, ARefusedFeedIsNoUpdateAndTheNextCheckComesLater) {
  script_.refuse_feed = "only https";
  start();
  end_wait();
  end_wait();
  EXPECT_EQ(script_.built_for.size(), 2u);
  EXPECT_TRUE(script_.calls.empty());
  // One wait from the start and one after each of the two refused attempts.
  EXPECT_EQ(waits().size(), 3u);
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(UpdateCheckTest, OfferInEnglishAndDecliningEndsTheTask) {
  script_.checks.push_back(std::optional<Update>(update("1.0.1")));
  // Stays in the queue: a second check would take it, and the single "check" in the log shows that
  // there was none.
  script_.checks.push_back(std::optional<Update>(update("1.0.2")));
  dialogs_.answers = {false};
  start();
  end_wait();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  const auto& box = dialogs_.shown[0];
  EXPECT_EQ(box.title, "QEN");
  EXPECT_EQ(box.text, k_offer_en);
  EXPECT_EQ(box.kind, platform::MessageKind::info);
  EXPECT_EQ(box.ok_label, "Update");
  EXPECT_EQ(box.cancel_label, "Later");
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"check"}));
  // No further wait was asked for: a newer version on the server meanwhile is never offered.
  EXPECT_EQ(waits().size(), 1u);
}

TEST_F(UpdateCheckTest, AcceptingInstallsAndRestarts) {
  script_.checks.push_back(std::optional<Update>(update("1.0.1")));
  script_.restart_result = {};  // as if it had returned, which the real one never does on success
  dialogs_.answers = {true};
  start();
  end_wait();
  // The restart has to come after the installation, and the comparison of the whole list checks
  // that order.
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"check", "download_and_install 1.0.1", "restart"}));
  EXPECT_EQ(dialogs_.shown.size(), 1u) << "a box after a successful installation";
  EXPECT_EQ(waits().size(), 1u);
}

// The failure box keeps its text and says below it why, in the updater's own words.
TEST_F(UpdateCheckTest, AFailedInstallationOrRestartShowsTheWarningWithTheReasonAndEndsTheTask) {
  struct Case {
    Status install;
    Status restart;
    std::vector<std::string> languages;
    std::vector<std::string> calls;
    std::string text;
  };
  const std::vector<std::string> install_only{"check", "download_and_install 1.0.1"};
  // The first language picks the text: "de-DE" and "de" give German, "en-GB" and an empty list
  // English. In the first three cases the installation fails, so restart must not be called; in
  // the last it succeeds and the reason comes from the restart.
  const Case cases[] = {
      {fail("signature mismatch"),
       {},
       {"de-DE", "en-US"},
       install_only,
       std::string(k_failure_de) + "\n\nGrund: signature mismatch"},
      {fail("HTTP status 404"),
       {},
       {"en-GB"},
       install_only,
       std::string(k_failure_en) + "\n\nReason: HTTP status 404"},
      {fail("Permission denied"),
       {},
       {},
       install_only,
       std::string(k_failure_en) + "\n\nReason: Permission denied"},
      {{},
       fail("exec failed"),
       {"de"},
       {"check", "download_and_install 1.0.1", "restart"},
       std::string(k_failure_de) + "\n\nGrund: exec failed"},
  };
  // Each case gets its own toolkit, dialogs and script, so that the counts of boxes, calls and
  // waits start at zero.
  for (const auto& c : cases) {
    test::FakeToolkit fake;
    ScriptedDialogs dialogs;
    // The one answer accepts the offer. The warning that follows finds the queue empty and gets
    // false.
    dialogs.answers = {true};
    UpdaterScript script;
    script.checks.push_back(std::optional<Update>(update("1.0.1")));
    script.install_result = c.install;
    script.restart_result = c.restart;
    fake.languages = c.languages;
    run_first_check(fake, dialogs, script, settings_);
    EXPECT_EQ(script.calls, c.calls) << c.text;
    ASSERT_EQ(dialogs.shown.size(), 2u) << c.text;
    const auto& warning = dialogs.shown[1];
    EXPECT_EQ(warning.title, "QEN");
    EXPECT_EQ(warning.text, c.text);
    EXPECT_EQ(warning.kind, platform::MessageKind::warning);
    EXPECT_EQ(warning.ok_label, "OK");
    // No second button, as the warning leaves nothing to choose.
    EXPECT_FALSE(warning.cancel_label);
    EXPECT_EQ(fake.delayed_tasks.size(), 1u) << "checked again after a failed installation";
  }
}

TEST_F(UpdateCheckTest, WithAPackageManagersMarkerOnlyItsNoticeIsShown) {
  struct Case {
    std::vector<std::string> markers;  // which of the two exist
    std::vector<std::string> languages;
    const char* notice;
  };
  // Only the first language counts, so "en-US" before "de-DE" gives English.
  const Case cases[] = {
      {{"pacman"}, {"en-GB"}, k_pacman_en},     {{"pacman"}, {"de-AT"}, k_pacman_de},
      {{"apt"}, {"en-US", "de-DE"}, k_apt_en},  {{"apt"}, {"de-CH"}, k_apt_de},
      {{"pacman", "apt"}, {"en"}, k_pacman_en},  // the first in the list decides
  };
  for (const auto& c : cases) {
    test::FakeToolkit fake;
    ScriptedDialogs dialogs;
    // Would accept an offer if one came by mistake, and the download would then appear in
    // script.calls.
    dialogs.answers = {true};
    UpdaterScript script;
    // The update has notes, yet the expected notices do not contain them: notes belong to the
    // offer.
    script.checks.push_back(std::optional<Update>(update("1.0.1", "Notes.")));
    fake.languages = c.languages;
    // An empty file will do, because the marker counts by being there, not by what it holds.
    for (const auto& marker : c.markers) test::write_file(fake.root() / marker, "");
    UpdateCheckSettings settings;
    settings.package_managers = {{fake.root() / "pacman", "sudo pacman -Syu"},
                                 {fake.root() / "apt", "sudo apt update && sudo apt upgrade"}};
    run_first_check(fake, dialogs, script, settings);
    ASSERT_EQ(dialogs.shown.size(), 1u) << c.notice;
    EXPECT_EQ(dialogs.shown[0].title, "QEN");
    EXPECT_EQ(dialogs.shown[0].text, c.notice);
    EXPECT_EQ(dialogs.shown[0].kind, platform::MessageKind::info);
    EXPECT_EQ(dialogs.shown[0].ok_label, "OK");
    EXPECT_FALSE(dialogs.shown[0].cancel_label);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"check"})) << "something was downloaded";
    EXPECT_EQ(fake.delayed_tasks.size(), 1u) << "the task went on after the notice";
  }
}

// The notice comes once per offered version, across starts: the version told is kept in the local
// data folder, and a start that is offered it again stays quiet and goes on checking, so a newer
// version is told when it comes (at that start, or at a later one).
TEST_F(UpdateCheckTest, ThePackageManagersNoticeComesOncePerOfferedVersion) {
  // Shared by all starts, so the kept version survives from one to the next, while dialogs and
  // script are made anew for each.
  test::FakeToolkit fake;
  test::write_file(fake.root() / "pacman", "");
  UpdateCheckSettings settings;
  settings.package_managers = {{fake.root() / "pacman", "sudo pacman -Syu"}};
  const fs::path kept = fake.local_dir() / std::string(k_notice_file);
  const auto notice = [](const std::string& version) {
    return "QEN " + version + " is available. Update with “sudo pacman -Syu”.";
  };
  struct Start {
    std::vector<std::string> offered;  // by the checks of this start, in order
    std::vector<std::string> told;     // the notices shown
    std::string kept;                  // the file's content afterwards
  };
  // The rows build on each other: each begins with the file the row before left. In the third,
  // 1.0.1 equals the kept version and stays quiet, then 1.0.2 is newer, is told and replaces it.
  // In the fifth, 1.0.1 is older than the kept 1.0.2, so the file stays as it is. The last shows
  // that 1.1.0-rc.1 counts as newer than 1.0.2.
  const Start starts[] = {
      {{"1.0.1"}, {notice("1.0.1")}, R"({"version":"1.0.1"})"},
      {{"1.0.1", "1.0.1"}, {}, R"({"version":"1.0.1"})"},                 // quiet, and still checking
      {{"1.0.1", "1.0.2"}, {notice("1.0.2")}, R"({"version":"1.0.2"})"},  // newer, the same run
      {{"1.0.2"}, {}, R"({"version":"1.0.2"})"},
      {{"1.0.1"}, {}, R"({"version":"1.0.2"})"},  // an older one than was told
      {{"1.1.0-rc.1"}, {notice("1.1.0-rc.1")}, R"({"version":"1.1.0-rc.1"})"},
  };
  for (std::size_t n = 0; n < std::size(starts); ++n) {
    const Start& start = starts[n];
    ScriptedDialogs dialogs;
    UpdaterScript script;
    for (const auto& version : start.offered) script.checks.push_back(std::optional<Update>(update(version)));
    // delayed_tasks keeps growing across the starts, so each start is measured from here.
    const std::size_t waits_before = fake.delayed_tasks.size();
    run_first_check(fake, dialogs, script, settings);
    // The later checks of this start: each ends a six-hour wait.
    for (std::size_t i = 1; i < start.offered.size(); ++i) {
      // The start adds one wait and a quiet check a second. With one wait from the first start,
      // the second start makes it two and its first check three, which is more than 1 + 1.
      ASSERT_GT(fake.delayed_tasks.size(), waits_before + 1) << "start " << n << ": no further check";
      EXPECT_EQ(fake.delayed_tasks.back().delay, 21600s);
      fake.spawn(fake.delayed_tasks.back().task);
      fake.run_tasks();
    }
    std::vector<std::string> told;
    for (const auto& box : dialogs.shown) told.push_back(box.text);
    EXPECT_EQ(told, start.told) << "start " << n;
    EXPECT_EQ(test::read_file(kept), start.kept) << "start " << n;
    EXPECT_EQ(test::entries(fake.local_dir()), std::vector<std::string>{std::string(k_notice_file)})
        << "start " << n << ": something beside the kept version";
  }
}

// A kept file that cannot be read as one version is no version told: the notice comes.
TEST_F(UpdateCheckTest, AnUnreadableKeptVersionBringsTheNotice) {
  // In turn: an empty file, a bare version, a version that is a number instead of a string, an
  // object without the key, and a right object with stray text behind it. The last would silence
  // the notice if reading stopped at the closing brace.
  for (const char* content :
       {"", "1.0.1", R"({"version":1})", R"({"other":"1.0.1"})", R"({"version":"1.0.1"} x)"}) {
    test::FakeToolkit fake;
    test::write_file(fake.root() / "pacman", "");
    test::write_file(fake.local_dir() / std::string(k_notice_file), content);
    UpdateCheckSettings settings;
    settings.package_managers = {{fake.root() / "pacman", "sudo pacman -Syu"}};
    ScriptedDialogs dialogs;
    UpdaterScript script;
    script.checks.push_back(std::optional<Update>(update("1.0.1")));
    run_first_check(fake, dialogs, script, settings);
    EXPECT_EQ(dialogs.shown.size(), 1u) << content;
    // The unreadable content is replaced, so the next start can tell that 1.0.1 was told.
    EXPECT_EQ(test::read_file(fake.local_dir() / std::string(k_notice_file)), R"({"version":"1.0.1"})");
  }
}

// Installed in a folder this user cannot write: no offer, only the notice that names the folder,
// and nothing downloaded. A package manager's marker still comes first.
TEST_F(UpdateCheckTest, AProgramThatCannotReplaceItselfGetsTheNoticeNotTheOffer) {
  // The folder in both texts is the one FakeUpdater::program_place() returns.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"en-US"},
       "QEN 1.0.1 is available. Install it the way QEN was installed: QEN cannot replace itself in the "
       "folder "
       "/usr/local/bin."},
      {{"de-DE"},
       "QEN 1.0.1 ist verfügbar. Installieren Sie es auf dem Weg, auf dem QEN installiert wurde: QEN kann "
       "sich im "
       "Ordner /usr/local/bin nicht selbst ersetzen."},
  };
  for (const auto& [languages, notice] : cases) {
    test::FakeToolkit fake;
    ScriptedDialogs dialogs;
    dialogs.answers = {true};
    UpdaterScript script;
    script.checks.push_back(std::optional<Update>(update("1.0.1", "Notes.")));
    // The reason given here does not appear in the expected notice, unlike the reason of a failed
    // installation.
    script.replaceable = fail("Permission denied");
    fake.languages = languages;
    run_first_check(fake, dialogs, script, settings_);
    ASSERT_EQ(dialogs.shown.size(), 1u) << notice;
    EXPECT_EQ(dialogs.shown[0].text, notice);
    EXPECT_EQ(dialogs.shown[0].kind, platform::MessageKind::info);
    EXPECT_EQ(dialogs.shown[0].ok_label, "OK");
    EXPECT_FALSE(dialogs.shown[0].cancel_label);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"check"})) << "something was downloaded";
    EXPECT_EQ(fake.delayed_tasks.size(), 1u) << "the task went on after the notice";
  }

  test::FakeToolkit fake;
  ScriptedDialogs dialogs;
  UpdaterScript script;
  script.checks.push_back(std::optional<Update>(update("1.0.1")));
  script.replaceable = fail("Permission denied");
  // Now both conditions hold, a marker and a folder that cannot be written, and the package
  // manager's text must win.
  test::write_file(fake.root() / "apt", "");
  UpdateCheckSettings settings;
  settings.package_managers = {{fake.root() / "apt", "sudo apt update && sudo apt upgrade"}};
  run_first_check(fake, dialogs, script, settings);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, k_apt_en);
}

TEST_F(UpdateCheckTest, ReleaseNotesFollowAfterAnEmptyLineWhenThereIsMoreThanWhiteSpace) {
  // White space is cut at both ends of the notes but kept inside: in the last case the leading
  // line break and blanks go, while the break before "- Fewer bugs." stays. Notes with nothing
  // left add no empty line either.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, k_offer_en},
      {"", k_offer_en},
      {" \n\t\r\n \n", k_offer_en},
      {"\u00a0\u2003\n", k_offer_en},  // Unicode blanks are white space too
      {"Faster start.", std::string(k_offer_en) + "\n\nFaster start."},
      {"\n  Faster start.\n- Fewer bugs.  \n\n",
       std::string(k_offer_en) + "\n\nFaster start.\n- Fewer bugs."},
  };
  for (const auto& [notes, text] : cases) {
    test::FakeToolkit fake;
    // No answer is scripted, so the offer counts as declined and exactly one box is shown.
    ScriptedDialogs dialogs;
    UpdaterScript script;
    script.checks.push_back(std::optional<Update>(update("1.0.1", notes)));
    run_first_check(fake, dialogs, script, settings_);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, text) << (notes ? *notes : "(none)");
  }
}

TEST_F(UpdateCheckTest, GermanOfferForAGermanFirstLanguage) {
  // The region does not matter, and the English entry behind the German one changes nothing.
  fake_.languages = {"de-CH", "en-US"};
  script_.checks.push_back(std::optional<Update>(update("1.0.1", "Schneller.")));
  start();
  end_wait();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, std::string(k_offer_de) + "\n\nSchneller.");
  EXPECT_EQ(dialogs_.shown[0].ok_label, "Aktualisieren");
  EXPECT_EQ(dialogs_.shown[0].cancel_label, "Später");
}

}  // namespace
}  // namespace qen::updates
