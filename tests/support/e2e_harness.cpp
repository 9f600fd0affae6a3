/*
 * Drives the program under test as a user would and reads back what it shows. Input goes through
 * xdotool on an X display, and through the compositor or accessibility actions under Wayland,
 * where `x_` stays null. The screen is read by running the qen-e2e-atspi tool and parsing its
 * lines into a Screen, and wait_screen() repeats that until a condition holds, keeping the latest
 * snapshot for failure messages. A test starts the program with start_and_wait_window() and passes
 * the window it gets to the input methods; TearDown() then stops the program before the session it
 * runs in.
 */
#include "e2e_harness.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qen::e2e {

// Compares whole items of the comma-separated list: "enabled,showing" has "showing" but not
// "show".
bool Accessible::has_state(const std::string& s) const {
  std::istringstream in(states);
  for (std::string item; std::getline(in, item, ',');)
    if (item == s) return true;
  return false;
}

std::string to_string(const Screen& screen) {
  std::string out;
  for (const auto& a : screen)
    out += std::string(static_cast<std::size_t>(a.depth), ' ') + "[" + a.role + "] '" + a.name + "' text='" +
           a.text + "' {" + a.states + "}\n";
  return out;
}

// The result points into `screen` and is good only as long as that snapshot is; each round of
// wait_screen() replaces the last one. Of several matches the first in the dump wins, where a
// parent comes before its children.
const Accessible* find(const Screen& screen, const std::string& role, const std::string& name) {
  for (const auto& a : screen)
    if (a.role == role && a.name == name) return &a;
  return nullptr;
}

// The whole name or text must match, not a part of it. The tool turns tabs and line breaks into
// spaces, so text of several lines has to be asked for with spaces.
bool shows(const Screen& screen, const std::string& text) {
  for (const auto& a : screen)
    if (a.name == text || a.text == text) return true;
  return false;
}

// `options_` is read here, so a derived fixture has to set it before this runs.
void ProgramTest::SetUp() {
  session_ = std::make_unique<Session>(options_);
  if (!session_->wayland()) x_ = std::make_unique<XDisplay>(session_->display());
}

XDisplay& ProgramTest::x() {
  if (!x_)
    throw std::runtime_error("this test needs an X server; it runs under " +
                             to_string(session_->display_kind()));
  return *x_;
}

// The condition is tested before the clock, so even a limit of zero checks it once.
bool ProgramTest::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  if (x_) return x_->wait_until(pred, limit);
  auto end = Clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ProgramTest::TearDown() {
  if (HasFailure()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would read as folders in a path:
    // "All/Drop.Works/0" becomes "All_Drop.Works_0".
    for (auto& c : name)
      if (c == '/') c = '_';
    session_->keep_artifacts(name);
    std::cerr << "program output:\n" << session_->program_output();
  }
  // The program and the X connection both use the session's display, so the session goes last; the
  // artifacts above are taken while all of it is still up.
  program_.stop();
  x_.reset();
  session_.reset();
}

// Returns 0 after a failure that does not stop the test, so the caller has to check for it. Under
// Wayland there is no X window id and success is 1, a value that type(), key() and
// close_and_wait() do not use there.
Window ProgramTest::start_and_wait_window(const std::string& name, const Environment& more_env) {
  program_ = session_->start_program(name, {}, more_env);
  if (session_->wayland()) {
    const bool shown = wait_screen([&](const Screen& s) {
      const Accessible* frame = find(s, "frame", "QEN");
      return (frame && frame->has_state("showing")) || !program_.running();
    });
    // The wait also succeeds when the program ends, so whether it still runs has to be asked
    // again.
    if (shown && program_.running()) return 1;
    auto status = program_.wait(std::chrono::milliseconds(0));
    ADD_FAILURE() << "no window titled QEN appeared; "
                  << (status ? "the program ended with status " + std::to_string(*status)
                             : "the program runs")
                  << "\n"
                  << to_string(last_screen());
    return 0;
  }
  std::optional<Window> w;
  // A program that ends early fails the test at once rather than at the deadline.
  x_->wait_until([&] {
    w = x_->shown_window("QEN");
    return w || !program_.running();
  });
  if (!w) {
    auto status = program_.wait(std::chrono::milliseconds(0));
    ADD_FAILURE() << "no window titled QEN appeared; "
                  << (status ? "the program ended with status " + std::to_string(*status)
                             : "the program runs");
    return 0;
  }
  return *w;
}

void ProgramTest::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run_command(argv, session_->env());
  EXPECT_EQ(out.status, 0) << "xdotool failed: " << out.out;
}

// Keys in xdotool's names ("ctrl+f", "Return", "shift+Tab"), pressed through the compositor.
void ProgramTest::compositor_keys(const std::vector<std::string>& combos) {
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(session_->display_kind(), DisplayKind::mutter)
      << "no input under " << to_string(session_->display_kind());
  std::vector<std::pair<unsigned long, bool>> steps;
  for (const auto& combo : combos) {
    std::vector<unsigned long> keys;
    std::istringstream in(combo);
    for (std::string part; std::getline(in, part, '+');) {
      // Splitting at '+' leaves an empty part where the plus key itself is meant: "ctrl++" gives
      // "ctrl" and "", and a lone "+" gives "".
      if (part.empty()) part = "plus";  // "ctrl++"
      static const std::map<std::string, std::string> modifiers{
          {"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
      auto modifier = modifiers.find(part);
      const std::string name = modifier != modifiers.end() ? modifier->second : part;
      KeySym keysym = XStringToKeysym(name.c_str());
      // Xlib knows punctuation by name ("slash"), not by the character, but for printable ASCII
      // the keysym equals the character code: "/" becomes 0x2f.
      if (keysym == NoSymbol && name.size() == 1) keysym = static_cast<unsigned char>(name[0]);
      ASSERT_NE(keysym, static_cast<KeySym>(NoSymbol)) << "no key named " << name;
      keys.push_back(keysym);
    }
    // Released in reverse, so modifiers enclose the key: "shift+Tab" is Shift down, Tab down, Tab
    // up, Shift up.
    for (unsigned long k : keys) steps.emplace_back(k, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) steps.emplace_back(*it, false);
  }
  // Sent in one go after every combination has been parsed, so an unknown key name means that none
  // are pressed.
  EXPECT_TRUE(session_->send_keys(steps)) << "the compositor did not take the keys";
}

void ProgramTest::type(Window w, const std::string& text) {
  if (session_->wayland()) {
    std::vector<std::string> keys;
    // Goes byte by byte, so the text has to be ASCII here: a character of several UTF-8 bytes
    // would become several wrong keys.
    for (char c : text) keys.push_back(c == ' ' ? "space" : std::string(1, c));
    return compositor_keys(keys);
  }
  xdotool({"windowfocus", "--sync", std::to_string(w)});
  // The "--" keeps text that starts with a dash from being read as an option.
  xdotool({"type", "--delay", "15", "--", text});
}

void ProgramTest::key(Window w, const std::string& keys) {
  if (session_->wayland()) return compositor_keys({keys});
  xdotool({"windowfocus", "--sync", std::to_string(w)});
  xdotool({"key", "--", keys});
}

// Coordinates count from the window's top left corner, unlike those of the overload below, which
// are the screen's.
void ProgramTest::click(Window w, int px, int py, int button) {
  xdotool({"mousemove", "--window", std::to_string(w), std::to_string(px), std::to_string(py)});
  xdotool({"click", std::to_string(button)});
}

// Aims at the middle of the place recorded in the snapshot: x 10 and width 100 give 60. If the
// layout has changed since, take a new snapshot first.
void ProgramTest::click(const Accessible& a) {
  xdotool({"mousemove", std::to_string(a.x + a.width / 2), std::to_string(a.y + a.height / 2)});
  xdotool({"click", "1"});
}

// The fields are read in the order in which the tool's dump prints them, so the two have to change
// together. The tool replaces tabs and line breaks inside values, which keeps the splitting
// unambiguous.
Screen ProgramTest::screen() {
  auto out =
      run_command({(build_dir() / "tests" / "e2e" / "qen-e2e-atspi").string(), "dump"}, session_->env());
  Screen s;
  std::istringstream in(out.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Accessible a;
    std::string depth;
    std::getline(fields, depth, '\t');
    std::getline(fields, a.role, '\t');
    std::getline(fields, a.name, '\t');
    std::getline(fields, a.text, '\t');
    std::getline(fields, a.states, '\t');
    std::string place;
    std::getline(fields, place, '\t');
    // An accessible without a place has an empty field here; nothing is then assigned and the
    // members keep their initial values.
    std::sscanf(place.c_str(), "%d,%d,%d,%d", &a.x, &a.y, &a.width, &a.height);
    a.depth = std::atoi(depth.c_str());
    s.push_back(std::move(a));
  }
  return s;
}

bool ProgramTest::wait_screen(const std::function<bool(const Screen&)>& pred,
                              std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    // Stored before the test, so that after a timeout last_screen() shows what the condition last
    // saw.
    last_screen_ = screen();
    if (pred(last_screen_)) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool ProgramTest::press(const std::string& name) {
  auto out = run_command({(build_dir() / "tests" / "e2e" / "qen-e2e-atspi").string(), "press", name},
                         session_->env());
  // The tool ends with 0 only if it found a push button of exactly this name and its action was
  // accepted.
  return out.status == 0;
}

void ProgramTest::replace_field_text(Window w, const std::string& text) {
  const Accessible* entry = nullptr;
  ASSERT_TRUE(wait_screen([&](const Screen& s) {
    for (const auto& a : s)
      if (a.role == "entry" && a.width > 0) return true;
    return false;
  })) << "no field on the screen:\n"
      << to_string(last_screen());
  for (const auto& a : last_screen())
    if (a.role == "entry") {
      entry = &a;
      break;
    }
  if (session_->wayland()) {
    // No pointer there: the field is given the focus as a click would give it.
    auto out = run_command({(build_dir() / "tests" / "e2e" / "qen-e2e-atspi").string(), "focus", "entry"},
                           session_->env());
    ASSERT_EQ(out.status, 0) << "the field could not be focused";
  } else {
    xdotool({"windowfocus", "--sync", std::to_string(w)});
    click(*entry);
  }
  // Selects the old content, so that the first typed character replaces it.
  key(w, "ctrl+a");
  type(w, text);
}

// Gives the program's exit status, or nothing if it has not ended within the wait, so a test can
// tell a clean exit from a hang.
std::optional<int> ProgramTest::close_and_wait(Window w) {
  if (session_->wayland()) {
    // The close button GTK draws in the window's own title bar.
    EXPECT_TRUE(press("Close")) << "no close button";
    return program_.wait();
  }
  x_->request_close(w);
  return program_.wait();
}

}  // namespace qen::e2e
