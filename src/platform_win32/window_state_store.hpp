#pragma once
// The window-geometry store on Win32: remembers each window's placement by label across runs.

#include "platform_win32/windows_api.hpp"

#include <filesystem>
#include <map>
#include <string>

#include "base/result.hpp"
#include "platform/window_state.hpp"

namespace qen::platform::win32 {

// The saved state of a window as GetWindowPlacement gives it: the normal (restored) frame, in
// logical pixels at the window's DPI, whether it is maximised (also when minimised from
// maximised) and whether it is shown. Windows keeps the normal frame while a window is maximised
// or minimised, so it is always the one the window returns to.
WindowState state_from_placement(const WINDOWPLACEMENT& placement, bool visible, UINT dpi);

// The placement that brings the saved state back on the monitors there are now: a frame that no
// longer meets any monitor (one unplugged since) keeps its size, shrunk to the nearest monitor's
// work area, and is moved onto that monitor; a saved minimised window comes back restored.
WINDOWPLACEMENT placement_from_state(const WindowState& state, UINT dpi);

// Event-loop thread only.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file);

  // Before the window is first shown: gives it the saved placement of `label` and returns the
  // show command for its first ShowWindow (maximised or normal); without a saved state leaves
  // the window as made and returns SW_SHOWNORMAL.
  int restore(const std::string& label, HWND window);
  // Takes the window's placement now (on each move, resize and state change, and when it closes).
  void sample(const std::string& label, HWND window);
  Status save();  // writes every sampled state (atomically)

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace qen::platform::win32
