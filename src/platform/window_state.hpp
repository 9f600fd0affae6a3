#pragma once
// What the window-geometry store remembers of a window, and its file. No toolkit here, so the
// record and its file can be tested without a display.

#include <filesystem>
#include <map>
#include <string>

#include "base/result.hpp"

namespace qen::platform {

struct WindowState {  // logical pixels
  int x = 0, y = 0, width = 0, height = 0;
  bool has_position = false;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// What a window shows at one moment, as the toolkit reports it.
struct WindowSnapshot {
  bool on_screen = false;  // mapped: only then are geometry and state the window's own
  bool visible = true, decorated = true;
  bool maximized = false, fullscreen = false, tiled = false, minimized = false;
  int width = 0, height = 0;  // logical pixels
  bool has_position = false;  // false where the windowing system keeps positions to itself
  int x = 0, y = 0;
};

// Takes a snapshot into the saved state. Size and position are taken only from a normal window
// (on screen and neither maximised, full screen, tiled nor minimised): the saved geometry is the
// one the window returns to. Full screen is kept only for a window that was full screen already
// (restored so): full screen entered since leaves the state as it was before.
void take_snapshot(WindowState& state, const WindowSnapshot& snapshot);

// The saved states by window label, read from / written to `.window-state.json` (atomically).
// A missing or damaged file reads as empty; a damaged entry is left out.
std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file);
// Creates the file's folder when it is missing.
Status save_window_states(const std::filesystem::path& file,
                          const std::map<std::string, WindowState>& states);

}  // namespace qen::platform
