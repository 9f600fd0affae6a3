#pragma once
// The base of every end-to-end test: a Session, the program started in it, its window, the keyboard
// and what the screen shows (through accessibility). A failing test leaves a screenshot and the
// program's output under <build>/e2e-artifacts/.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture_server.hpp"
#include "e2e_process.hpp"
#include "e2e_session.hpp"
#include "e2e_x11.hpp"

namespace qen::e2e {

// One accessible as the screen reader sees it.
struct Accessible {
  int depth = 0;
  std::string role, name, text, states;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
  bool has_state(const std::string& s) const;
};
using Screen = std::vector<Accessible>;
std::string to_string(const Screen& screen);
// The first accessible with this role and name, if any.
const Accessible* find(const Screen& screen, const std::string& role, const std::string& name);
// Whether some accessible's name or text is exactly `text`.
bool shows(const Screen& screen, const std::string& text);

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(SessionOptions options = {}) : options_(options) {}
  void SetUp() override;
  void TearDown() override;

  Session& session() { return *session_; }
  // The X server; only under X (a test that needs it does not run on Wayland).
  XDisplay& x();
  bool wayland() const { return session_->wayland(); }
  // Waits until `pred` holds (any display).
  bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = k_deadline);

  // Starts the program (with `more_env` added to the session's environment) and waits for its one
  // window titled "QEN". On Wayland, where windows have no id a test can see, the window is found
  // through accessibility and the value returned only says that it was (1).
  Window start_and_wait_window(const std::string& program = "qen", const Environment& more_env = {});
  Process& program() { return program_; }

  // The keyboard, through the X server's test extension, to the window given the focus; under
  // mutter through its RemoteDesktop interface, to the window that has the focus. Weston's
  // headless compositor has no input: a test that types does not run there.
  void type(Window w, const std::string& text);
  void key(Window w, const std::string& keys);
  // Clicks at a point inside the window (with the mouse's `button`: 1 is the primary, 8 and 9 the
  // back and forward side buttons), or in the middle of an accessible.
  void click(Window w, int x, int y, int button = 1);
  void click(const Accessible& a);

  // What the screen shows now; waits until `pred` holds on it (the last screen read is kept for
  // failure messages).
  Screen screen();
  bool wait_screen(const std::function<bool(const Screen&)>& pred,
                   std::chrono::milliseconds limit = k_deadline);
  const Screen& last_screen() const { return last_screen_; }
  // Performs the action of the push button called `name`.
  bool press(const std::string& name);

  // Replaces the text of the setup page's address field the way a user does: a click into it,
  // select all, type.
  void replace_field_text(Window w, const std::string& text);

  // Sends the close request (on Wayland: the close button of the window's own title bar) and waits
  // for the program to end; its exit status.
  std::optional<int> close_and_wait(Window w);

 private:
  void xdotool(const std::vector<std::string>& args);
  void compositor_keys(const std::vector<std::string>& combos);

  SessionOptions options_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<XDisplay> x_;
  Process program_;
  Screen last_screen_;
};

}  // namespace qen::e2e
