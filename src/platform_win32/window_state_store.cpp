#include "platform_win32/window_state_store.hpp"

#include <algorithm>

namespace qen::platform::win32 {
namespace {

constexpr UINT k_logical_dpi = 96;

int to_logical(LONG physical, UINT dpi) {
  return MulDiv(physical, k_logical_dpi, dpi == 0 ? k_logical_dpi : dpi);
}
LONG to_physical(int logical, UINT dpi) {
  return MulDiv(logical, dpi == 0 ? k_logical_dpi : dpi, k_logical_dpi);
}

}  // namespace

WindowState state_from_placement(const WINDOWPLACEMENT& placement, bool visible, UINT dpi) {
  WindowState state;
  const RECT& frame = placement.rcNormalPosition;
  state.x = to_logical(frame.left, dpi);
  state.y = to_logical(frame.top, dpi);
  state.width = std::max(1, to_logical(frame.right - frame.left, dpi));
  state.height = std::max(1, to_logical(frame.bottom - frame.top, dpi));
  state.has_position = true;
  state.maximized =
      placement.showCmd == SW_SHOWMAXIMIZED ||
      (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
  state.visible = visible;
  // No full screen and no undecorated state of its own yet: both come with the views' engine.
  state.decorated = true;
  state.fullscreen = false;
  return state;
}

WINDOWPLACEMENT placement_from_state(const WindowState& state, UINT dpi) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  RECT frame{to_physical(state.x, dpi), to_physical(state.y, dpi), to_physical(state.x + state.width, dpi),
             to_physical(state.y + state.height, dpi)};
  if (!state.has_position) OffsetRect(&frame, -frame.left, -frame.top);
  // The frame in workspace coordinates, as the placement keeps it, is tested against the monitors
  // in screen coordinates: off by a taskbar at the top or left at most, never the difference
  // between a monitor that is there and one that is gone.
  HMONITOR monitor = ::MonitorFromRect(&frame, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr || !state.has_position) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(::MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& work = info.rcWork;
    const LONG width = std::min(frame.right - frame.left, work.right - work.left);
    const LONG height = std::min(frame.bottom - frame.top, work.bottom - work.top);
    // Centred on the work area; the workspace's origin is taken as the work area's corner.
    const LONG left = info.rcMonitor.left + (work.right - work.left - width) / 2;
    const LONG top = info.rcMonitor.top + (work.bottom - work.top - height) / 2;
    frame = RECT{left, top, left + width, top + height};
  }
  placement.rcNormalPosition = frame;
  placement.showCmd = state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  return placement;
}

WindowStateStore::WindowStateStore(std::filesystem::path file)
    : file_(std::move(file)), states_(load_window_states(file_)) {}

int WindowStateStore::restore(const std::string& label, HWND window) {
  const auto it = states_.find(label);
  if (it == states_.end()) return SW_SHOWNORMAL;
  const UINT dpi = ::GetDpiForWindow(window);
  WINDOWPLACEMENT placement = placement_from_state(it->second, dpi);
  // The window is not shown yet: SW_HIDE keeps it so, and the caller's ShowWindow brings the state.
  const UINT show = placement.showCmd;
  placement.showCmd = SW_HIDE;
  ::SetWindowPlacement(window, &placement);
  return static_cast<int>(show);
}

void WindowStateStore::sample(const std::string& label, HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!::GetWindowPlacement(window, &placement)) return;
  // A window that is not shown yet has no placement worth keeping.
  if (!::IsWindowVisible(window)) return;
  states_[label] = state_from_placement(placement, true, ::GetDpiForWindow(window));
}

Status WindowStateStore::save() { return save_window_states(file_, states_); }

}  // namespace qen::platform::win32
