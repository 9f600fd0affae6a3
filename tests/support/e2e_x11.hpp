#pragma once
// The X server as a window manager would see it. No window manager runs under Xvfb, so what one
// would do (close requests, iconifying, stacking) the test does itself with plain Xlib calls.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_process.hpp"

namespace qen::e2e {

struct Geometry {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
std::string to_string(const Geometry& g);

class XDisplay {
 public:
  explicit XDisplay(const std::string& display);
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ~XDisplay();

  // Top-level windows titled `title` (no window manager: they are the root's children).
  std::vector<Window> windows_titled(const std::string& title);
  // The one mapped top-level window titled `title`, if there is exactly one.
  std::optional<Window> shown_window(const std::string& title);

  std::string title(Window w);
  bool mapped(Window w);
  Geometry geometry(Window w);  // position on the root, inner size
  // The colour shown at a point of the screen as 0xRRGGBB, if it can be read.
  std::optional<unsigned long> screen_pixel(int x, int y);
  // The smallest rectangle of `area` (on the screen) that holds every pixel of `colour`, if any.
  std::optional<Geometry> colour_extent(const Geometry& area, unsigned long colour);
  // The colours of the screen in `area` (on the root), row by row; empty when it cannot be read.
  std::vector<unsigned long> screen_pixels(const Geometry& area);
  std::optional<std::pair<int, int>> min_size(Window w);  // from WM_NORMAL_HINTS
  // WM_CLASS: the instance name and the class name.
  std::pair<std::string, std::string> wm_class(Window w);
  // The sizes (width x height) of the icons in _NET_WM_ICON, in the order they are given.
  std::vector<std::pair<int, int>> icon_sizes(Window w);
  // Index in the root's stacking order, bottom first; -1 when not a child of the root.
  int stacking_index(Window w);
  Window focus();
  // The startup id GTK keeps for the window's program: _NET_STARTUP_ID of its client leader.
  std::string startup_id(Window w);

  // What a window manager's close button sends.
  void request_close(Window w);
  // What a window manager does to iconify a window: it unmaps it.
  void unmap(Window w);
  void move_resize(Window w, const Geometry& g);
  // A plain window of the test's own, mapped on top of everything.
  Window create_cover(const Geometry& g);

  // Waits until `pred` holds, re-reading the server's state each round.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = k_deadline) {
    auto end = Clock::now() + limit;
    for (;;) {
      XSync(display_, False);
      if (pred()) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Display* display_ = nullptr;
};

// The one part of a window manager that full screen needs: it grants the _NET_WM_STATE requests
// for full screen that a program sends to the root window (setting the state property GTK reads
// and covering the screen), and gives the window its earlier geometry back when it leaves. Runs on
// a thread and a connection of its own from construction to destruction.
class FullScreenGranter {
 public:
  explicit FullScreenGranter(const std::string& display);
  FullScreenGranter(const FullScreenGranter&) = delete;
  FullScreenGranter& operator=(const FullScreenGranter&) = delete;
  ~FullScreenGranter();

 private:
  void run();
  void handle(const XClientMessageEvent& message);

  Display* display_ = nullptr;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<std::pair<Window, Geometry>> saved_;  // the windows that are full screen
};

}  // namespace qen::e2e
