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

// The saved states by window label, read from / written to `.window-state.json` (atomically).
// A missing or damaged file reads as empty; a damaged entry is left out.
std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file);
// Creates the file's folder when it is missing.
Status save_window_states(const std::filesystem::path& file,
                          const std::map<std::string, WindowState>& states);

}  // namespace qen::platform
