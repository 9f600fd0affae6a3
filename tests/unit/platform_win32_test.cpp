// The Win32 toolkit's services, each against the real system calls (under Wine in CI).
#include "platform_win32/windows_api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/identity.hpp"
#include "platform_win32/dialog_service.hpp"
#include "platform_win32/engine_runtime.hpp"
#include "platform_win32/languages.hpp"
#include "platform_win32/link_opener.hpp"
#include "platform_win32/paths.hpp"
#include "platform_win32/single_instance.hpp"
#include "platform_win32/text.hpp"
#include "platform_win32/win32_toolkit.hpp"
#include "platform_win32/window_state_store.hpp"
#include "platform_win32/winhttp_client.hpp"
#include "support/poll.hpp"
#include "support/result_text.hpp"
#include "support/temp_dir.hpp"

namespace qen::platform::win32 {
namespace {

using namespace std::chrono_literals;

// Pumps this thread's messages until `done` holds (or the guard's deadline passes).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // The deadline is fixed once, on the steady clock, so neither a stream of messages nor a change
  // of the wall clock can move it.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition comes before the clock, so one that already holds gives true even with a limit
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    // The wait above ends on input or after 10 ms, so `done` is asked again even when no message
    // comes. Conditions met by another thread, such as a future getting ready, need that.
    MSG message;
    // The queue is emptied completely, because the wait does not wake again for messages it has
    // already reported and that still lie in the queue.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

// The process id keeps test processes running side by side apart, the counter the calls within
// one: process 4120 gets qen-test-4120-1, then qen-test-4120-2. A shared name would let one test
// hand over to another's guard.
std::wstring unique_name() {
  static std::atomic<int> counter{0};
  return L"qen-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// What a claim on another thread came to: "first", "handed over" or its error; the guard it may
// have made goes with that thread's call.
std::string claim_text(const std::wstring& name, const std::vector<std::string>& args, const std::string& cwd,
                       std::chrono::milliseconds patience) {
  auto claimed = InstanceGuard::claim(name, args, cwd, {}, patience);
  // The result has two levels: an error means the claim failed, while a success holds either a
  // guard (this start is the first) or null (a running instance took the arguments).
  if (!claimed) return claimed.error_text();
  return *claimed ? "first" : "handed over";
}

TEST(Win32SingleInstance, TheHandOverBodyCarriesArgumentsAndFolderAndRefusesAnythingElse) {
  std::vector<std::string> args;
  std::string cwd;
  // The umlauts must survive as UTF-8, and the empty last argument must still count as an
  // argument, so three go in and three come out.
  const std::vector<std::string> given{"C:\\Programs\\QEN\\qen.exe", "https://docs.example/ä", ""};
  ASSERT_TRUE(read_hand_over_body(hand_over_body(given, "C:\\Users\\Jörg"), args, cwd));
  EXPECT_EQ(args, given);
  EXPECT_EQ(cwd, "C:\\Users\\Jörg");
  // In turn: no text, a wrong outer type, a missing folder, arguments that are no list, an
  // argument that is no string, a folder that is no string, and JSON cut off before its closing
  // brace.
  for (const char* bad :
       {"", "[]", "{\"args\":[\"a\"]}", "{\"args\":\"a\",\"cwd\":\"c\"}", "{\"args\":[1],\"cwd\":\"c\"}",
        "{\"args\":[],\"cwd\":2}", "{\"args\":[],\"cwd\":\"c\""}) {
    EXPECT_FALSE(read_hand_over_body(bad, args, cwd)) << bad;
  }
}

TEST(Win32SingleInstance, TheNameIsTheUsersOwn) {
  const std::wstring name = InstanceGuard::name_for("app.tavu.qen.desktop");
  ASSERT_FALSE(name.empty());
  // S-1- is how the text of a Windows security identifier begins, so the name differs between
  // users and one user's start does not meet another's instance.
  EXPECT_TRUE(name.starts_with(L"app.tavu.qen.desktop-S-1-")) << narrow(name);
}

TEST(Win32SingleInstance, ALaterStartHandsOverToTheFirstAndTheFirstsEndFreesTheName) {
  const std::wstring name = unique_name();
  std::vector<std::string> handed;
  std::string handed_cwd;
  int hand_overs = 0;
  // The handler writes to the locals above by reference; they are declared before the guard and so
  // outlive it.
  auto first = InstanceGuard::claim(
      name, {"qen.exe"}, "C:\\",
      [&](const auto& args, const std::string& cwd) {
        handed = args;
        handed_cwd = cwd;
        ++hand_overs;
      },
      10s);
  // The first check is for an error of the claim, the second for a guard inside the result; only
  // both together mean "first".
  ASSERT_TRUE(first) << first.error_text();
  ASSERT_TRUE(*first);

  // The later start runs on a thread of its own, as it would in its own process; this thread's
  // loop answers it.
  auto later = std::async(std::launch::async, [&] {
    return claim_text(name, {"qen.exe", "--x"}, "D:\\work", 30s);
  });
  // Blocking in get() here would stop the messages through which the hand-over is answered, so the
  // loop pumps and only asks for the future's state with a wait of zero.
  ASSERT_TRUE(pump_until([&] { return later.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(later.get(), "handed over");
  EXPECT_EQ(hand_overs, 1);
  EXPECT_EQ(handed, (std::vector<std::string>{"qen.exe", "--x"}));
  EXPECT_EQ(handed_cwd, "D:\\work");

  // Once the first has gone, the next start is the first.
  first->reset();
  // Nothing has to be pumped this time: the name is free after the reset, so the claim waits for
  // no answer.
  auto next = std::async(std::launch::async, [&] { return claim_text(name, {"qen.exe"}, "C:\\", 30s); });
  EXPECT_EQ(next.get(), "first");
}

TEST(Win32SingleInstance, AFirstInstanceThatDoesNotAnswerFailsTheLaterStartAfterItsPatience) {
  const std::wstring name = unique_name();
  // The first's thread never pumps its messages while the later start waits.
  auto first = InstanceGuard::claim(name, {"qen.exe"}, "C:\\", {}, 10s);
  ASSERT_TRUE(first && *first);
  // get() blocks this thread without pumping, so the request stays unanswered until the 300 ms are
  // over. The first guard lives to the end of the test and keeps the name taken.
  auto later = std::async(std::launch::async, [&] { return claim_text(name, {"qen.exe"}, "C:\\", 300ms); });
  EXPECT_EQ(later.get(), "the running instance did not answer");
}

TEST(Win32Paths, TheDataFoldersAreTheUsersAppDataFoldersWithTheIdentifier) {
  const auto data = app_data_dir();
  const auto local = app_local_data_dir();
  const auto downloads = user_downloads_dir();
  ASSERT_TRUE(data && local && downloads);
  const std::filesystem::path id = files::path_from_utf8(identity::bundle_identifier);
  // The expected path is built from the environment, independently of the call under test, with
  // the bundle identifier as its last folder.
  EXPECT_EQ(*data, files::path_from_utf8(env("APPDATA")) / id);
  EXPECT_EQ(*local, files::path_from_utf8(env("LOCALAPPDATA")) / id);
  EXPECT_TRUE(downloads->is_absolute());
  EXPECT_EQ(downloads->filename(), "Downloads");
}

TEST(Win32Languages, TheListIsNeverEmptyAndHoldsTags) {
  const auto tags = user_language_tags();
  ASSERT_FALSE(tags.empty());
  // A tag must name more than the language: "de-DE" passes, a bare "de" would not.
  for (const auto& tag : tags) EXPECT_NE(tag.find('-'), std::string::npos) << tag;
}

TEST(Win32Engine, WineHasNoRuntimeAndTheUserIsToldWhatIsMissingInTheirLanguage) {
  EXPECT_FALSE(installed_engine_version()) << "a runtime under Wine?";
  struct Case {
    std::vector<std::string> languages;
    const char* says;
  };
  // The first language decides: German second in the list still gives English, "DE" shows that
  // case does not matter, and an empty list falls back to English. Each expected text is only a
  // part of the whole message.
  for (const Case& c :
       {Case{{"de-AT", "en-US"}, "QEN braucht die Microsoft Edge WebView2 Runtime"},
        Case{{"DE"}, "Installieren Sie sie"}, Case{{"en-US", "de-DE"}, "QEN needs the Microsoft"},
        Case{{}, "Install it, then start QEN again."}}) {
    const auto text = missing_engine_text(c.languages);
    EXPECT_EQ(text.title, "QEN");
    EXPECT_NE(text.text.find(c.says), std::string::npos) << text.text;
    EXPECT_NE(text.text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos);
  }
}

TEST(Win32LinkOpener, TheSystemsFailureIsPassedOn) {
  test::TempDir dir;
  // The folder is new and nothing creates the file in it, so the system is sure to miss it.
  const std::string missing = "file:///" + files::path_to_utf8(dir / "missing.txt");
  // Comparing with the system's own text for the code keeps the test independent of the language
  // Windows speaks.
  EXPECT_EQ(test::error_text(open_with_default_handler(missing)),
            files::windows_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(Win32Http, RefusesWhatIsNotHttpsAndPassesOnWinHttpsErrorsAndCancels) {
  auto client = create_winhttp_client("");
  auto session = client->open_session();
  // The exact text shows that the scheme was refused, not that a connection failed.
  EXPECT_EQ(test::error_text(session->get("http://127.0.0.1:1/", {})), "only https");
  const auto unreachable = session->get("https://127.0.0.1:1/", {});
  ASSERT_FALSE(unreachable);
  // The wording is the system's, so only its presence is checked.
  EXPECT_FALSE(unreachable.error_text().empty());
  // The cancel comes before the request and must still hold for it: the address that just gave a
  // connection error now has to give the cancelled kind.
  session->cancel();
  const auto cancelled = session->get("https://127.0.0.1:1/", {});
  EXPECT_EQ(cancelled.error_kind(), ErrorKind::cancelled);
}

// ---- the window-geometry store

TEST(Win32WindowState, APlacementRoundTripsThroughTheSavedStateAtAnyScale) {
  struct Case {
    const char* what;
    RECT frame;
    UINT show;
    UINT flags;
    UINT dpi;
    bool maximized;
  };
  // A minimised window shows only in its flags whether it was maximised before, hence the two
  // minimised cases. The last frame is the first one at 144 / 96 = 1.5 times: 100 becomes 150 and
  // 900 becomes 1350.
  for (const Case& c : {Case{"normal", {100, 80, 900, 680}, SW_SHOWNORMAL, 0, 96, false},
                        Case{"maximised", {100, 80, 900, 680}, SW_SHOWMAXIMIZED, 0, 96, true},
                        Case{"minimised from maximised",
                             {10, 20, 410, 620},
                             SW_SHOWMINIMIZED,
                             WPF_RESTORETOMAXIMIZED,
                             96,
                             true},
                        Case{"minimised", {10, 20, 410, 620}, SW_SHOWMINIMIZED, 0, 96, false},
                        Case{"at 150 %", {150, 120, 1350, 1020}, SW_SHOWNORMAL, 0, 144, false}}) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.rcNormalPosition = c.frame;
    placement.showCmd = c.show;
    placement.flags = c.flags;
    const WindowState state = state_from_placement(placement, true, c.dpi);
    EXPECT_EQ(state.maximized, c.maximized) << c.what;
    EXPECT_TRUE(state.has_position) << c.what;
    const WINDOWPLACEMENT back = placement_from_state(state, c.dpi);
    // The frame is the restored one even for a maximised window, so leaving the maximised state
    // after a restart finds the old size again.
    EXPECT_TRUE(EqualRect(&back.rcNormalPosition, &c.frame)) << c.what;
    // Minimised is not brought back: the window returns either maximised or normal, so a start
    // never opens it out of sight.
    EXPECT_EQ(back.showCmd,
              c.maximized ? static_cast<UINT>(SW_SHOWMAXIMIZED) : static_cast<UINT>(SW_SHOWNORMAL))
        << c.what;
  }
}

TEST(Win32WindowState, AFrameOnAMonitorThatIsGoneComesBackOnOneThatIsThere) {
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the structure's size is filled in first.
  info.cbSize = sizeof info;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info));
  const LONG work_width = info.rcWork.right - info.rcWork.left;
  const LONG work_height = info.rcWork.bottom - info.rcWork.top;
  struct Case {
    const char* what;
    WindowState state;
  };
  // Each frame lies off the screens or has no position at all. The size is kept where it fits and
  // cut to the work area where it does not: a width of 90000 becomes the work area's, 800 stays
  // 800 on a wider one.
  for (const Case& c : {Case{"right of every monitor", {50000, 100, 800, 600, true}},
                        Case{"above every monitor", {100, -50000, 800, 600, true}},
                        Case{"larger than the work area", {60000, 60000, 90000, 90000, true}},
                        Case{"no position kept", {0, 0, 800, 600, false}}}) {
    const WINDOWPLACEMENT placement = placement_from_state(c.state, 96);
    const RECT& frame = placement.rcNormalPosition;
    // With this flag the call gives null for a frame that touches no monitor, so any handle proves
    // that part of the window can be seen.
    EXPECT_NE(::MonitorFromRect(&frame, MONITOR_DEFAULTTONULL), nullptr) << c.what;
    EXPECT_EQ(frame.right - frame.left, std::min<LONG>(c.state.width, work_width)) << c.what;
    EXPECT_EQ(frame.bottom - frame.top, std::min<LONG>(c.state.height, work_height)) << c.what;
  }
}

// The real toolkit with a window: the geometry saved when it closes is the one the next window of
// that label gets, and the minimum size holds.
class Win32ToolkitTest : public ::testing::Test {
 protected:
  AppConfig config() const {
    AppConfig c;
    c.application_id = "app.tavu.qen.desktop.test";
    c.window_state_file = files::path_to_utf8(dir_ / ".window-state.json");
    return c;
  }
  // Googletest builds a new fixture for each test, so each starts without a saved state, while the
  // toolkits within one test share the file.
  test::TempDir dir_;
};

TEST_F(Win32ToolkitTest, TheWindowsGeometryIsKeptAcrossRunsAndItsMinimumSizeHolds) {
  RECT moved{};
  {
    // The block ends the first toolkit before the second is set up, which stands for quitting and
    // starting again; only the file connects the two.
    Win32Toolkit toolkit;
    ASSERT_TRUE(toolkit.configure(config()));
    ASSERT_TRUE(toolkit.create_window({"main", "QEN", {800, 600}, {400, 560}}));
    ASSERT_TRUE(toolkit.has_window("main"));
    HWND window = ::FindWindowW(L"app.tavu.qen.desktop.window", L"QEN");
    ASSERT_NE(window, nullptr);
    // 700 by 650 differs from the 800 by 600 asked for at creation, so finding it again later
    // proves that it came from the file.
    ASSERT_TRUE(::SetWindowPos(window, nullptr, 40, 50, 700, 650, SWP_NOZORDER));
    // Smaller than its minimum: the system keeps it at the minimum.
    ::SetWindowPos(window, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    RECT least{};
    ::GetClientRect(window, &least);
    // The minimum applies to the client area, which is why this does not measure the outer frame.
    EXPECT_GE(least.right, 400);
    EXPECT_GE(least.bottom, 560);
    // The size is set again because the last geometry before closing is the one saved; otherwise
    // the minimum size would be.
    ASSERT_TRUE(::SetWindowPos(window, nullptr, 40, 50, 700, 650, SWP_NOZORDER));
    ::GetWindowRect(window, &moved);
    ::SendMessageW(window, WM_CLOSE, 0, 0);
    // SendMessageW returns only after the window has handled the message, so the window is gone
    // here without any pumping.
    EXPECT_FALSE(toolkit.has_window("main"));
  }
  const auto saved = load_window_states(dir_ / ".window-state.json");
  ASSERT_TRUE(saved.contains("main"));
  EXPECT_EQ(saved.at("main").width, 700);
  EXPECT_EQ(saved.at("main").height, 650);

  Win32Toolkit toolkit;
  ASSERT_TRUE(toolkit.configure(config()));
  // The same label and the same default size as before: the saved geometry has to win over the 800
  // by 600.
  ASSERT_TRUE(toolkit.create_window({"main", "QEN", {800, 600}, {400, 560}}));
  HWND window = ::FindWindowW(L"app.tavu.qen.desktop.window", L"QEN");
  ASSERT_NE(window, nullptr);
  RECT restored{};
  ::GetWindowRect(window, &restored);
  EXPECT_EQ(restored.right - restored.left, moved.right - moved.left);
  EXPECT_EQ(restored.bottom - restored.top, moved.bottom - moved.top);
  toolkit.close_all();
}

TEST_F(Win32ToolkitTest, PostsFromAnyThreadRunOnTheLoopAndABoxIsNeverShownByTheLoopItself) {
  Win32Toolkit toolkit;
  ASSERT_TRUE(toolkit.configure(config()));
  const DWORD loop = ::GetCurrentThreadId();
  std::atomic<int> ran{0};
  std::atomic<bool> off_loop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        // The callbacks hold references to this test's locals, so the test must see all of them
        // run before it ends.
        toolkit.run_on_loop([&] {
          if (::GetCurrentThreadId() != loop) off_loop = true;
          ++ran;
        });
      }
    });
  }
  // Joining before any pumping works only because a post does not wait for its callback; if it
  // did, the posters and this thread would wait for each other.
  for (auto& poster : posters) poster.join();
  // Four threads with 50 posts each make 200; fewer would mean that a post was lost.
  EXPECT_TRUE(pump_until([&] { return ran == 200; }));
  EXPECT_FALSE(off_loop);
  // This is the loop's own thread, so the call must come back with a false result; a box shown
  // here would block the loop until somebody answered it.
  EXPECT_FALSE(toolkit.show_message_box({"QEN", "from the loop", MessageKind::info, "OK", std::nullopt}));
}

// ---- message boxes

// The box's window, its texts (static text and buttons) and a click on one of its buttons, as a
// user would see and press them.
HWND find_box(const wchar_t* title) {
  HWND box = nullptr;
  // The box is opened by another thread in its own time, and its window exists before it is shown,
  // so both are polled for. #32770 is the system's class for dialogs.
  test::poll_until(
      [&] { return (box = ::FindWindowW(L"#32770", title)) != nullptr && ::IsWindowVisible(box); });
  return box;
}

std::vector<std::string> texts_of(HWND box) {
  std::vector<std::string> texts;
  ::EnumChildWindows(
      box,
      [](HWND child, LPARAM data) -> BOOL {
        // The callback can capture nothing, as it must convert to a plain function pointer, so the
        // list travels through the LPARAM. The enumeration ends before the call returns, which
        // keeps that pointer valid.
        wchar_t text[512]{};
        ::GetWindowTextW(child, text, 512);
        if (text[0] != L'\0') reinterpret_cast<std::vector<std::string>*>(data)->push_back(narrow(text));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

TEST(Win32Dialogs, ABoxShowsItsTextAndButtonsAndAnswersWhichWasPressed) {
  struct Case {
    const char* press;  // a button label, or nullptr for closing the box
    bool answer;
  };
  // Closing the box counts as the second answer, so no answer is ever taken for consent.
  for (const Case& c : {Case{"Aktualisieren", true}, Case{"Später", false}, Case{nullptr, false}}) {
    const MessageBox box{"QEN box test", "QEN 1.0.1 ist verfügbar.", MessageKind::info, "Aktualisieren",
                         "Später"};
    // The call blocks until the box is answered, so it gets its own thread and this one plays the
    // user.
    auto answered = std::async(std::launch::async, [&] { return show_message_box_here(nullptr, box); });
    HWND shown = find_box(L"QEN box test");
    ASSERT_NE(shown, nullptr);
    const auto texts = texts_of(shown);
    const auto has = [&](const std::string& text) {
      return std::any_of(texts.begin(), texts.end(),
                         [&](const auto& t) { return t.find(text) != std::string::npos; });
    };
    // A task dialog draws its content itself where the system has one; its buttons are windows.
    EXPECT_TRUE(has("Aktualisieren")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has("Später")) << ::testing::PrintToString(texts);
    // Close and click are posted, not sent, so this thread does not hang on the box's thread while
    // the box goes away.
    if (c.press == nullptr) {
      ::PostMessageW(shown, WM_CLOSE, 0, 0);
    } else {
      HWND button = ::FindWindowExW(shown, nullptr, L"Button", wide(c.press).c_str());
      ASSERT_NE(button, nullptr) << c.press;
      ::PostMessageW(button, BM_CLICK, 0, 0);
    }
    // The answer is awaited before the next turn, whose box has the same title and would otherwise
    // be confused with this one.
    ASSERT_EQ(answered.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answered.get(), c.answer) << (c.press ? c.press : "closed");
  }
}

}  // namespace
}  // namespace qen::platform::win32
