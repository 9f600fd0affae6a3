/*
 * Reads and changes X windows through Xlib, and grants full-screen requests where no window
 * manager does. The inspecting class asks the server afresh on each call and reports a vanished
 * window as an empty, false or absent result, which relies on the error handler its constructor
 * installs. The granting class has a connection of its own, used by one thread at a time: the
 * constructor until its thread starts, then that thread, then the destructor once it has joined
 * it.
 */
#include "e2e_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace qen::e2e {

// Size first, then position: x 10, y 20, width 300, height 200 gives "300x200+10+20". A negative x
// keeps its own sign after the plus, as in "300x200+-5+20".
std::string to_string(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
         std::to_string(g.y);
}

namespace {

// A test that outlives the program under test must not be ended by X errors about the program's
// windows vanishing between two calls.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Xlib has one error handler for the whole process, so this one also covers other connections.
// Xlib's default handler would exit the program at the first error about a window that has gone.
XDisplay::XDisplay(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
  XSetErrorHandler(ignore_errors);
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

// Prefers _NET_WM_NAME and falls back to the older WM_NAME when the first is absent, empty or not
// UTF-8. The length 1024 counts 32-bit units, so up to 4096 bytes of the title are read.
std::string XDisplay::title(Window w) {
  Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display_, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data && type == utf8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (!out.empty()) return out;
  char* name = nullptr;
  if (XFetchName(display_, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

// XGetClassHint allocates both strings for the caller, so they are copied and then freed. A window
// without the property gives two empty names.
std::pair<std::string, std::string> XDisplay::wm_class(Window w) {
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  if (XGetClassHint(display_, w, &hint)) {
    if (hint.res_name) out.first = hint.res_name;
    if (hint.res_class) out.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

// Takes two steps, because the id is on the client leader and not on the window itself. The first
// lookup returns the leader's window id as decimal text, for example 0x400001 as "4194305", and
// std::stoul turns it back into a window for the second. A missing leader or id gives an empty
// string.
std::string XDisplay::startup_id(Window w) {
  auto property = [&](Window of, const char* name, Atom wanted, int format_wanted) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // Asking for one type makes the server return no data when the property has another, so a
    // mismatch ends as an empty string.
    if (XGetWindowProperty(display_, of, XInternAtom(display_, name, False), 0, 1024, False, wanted, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == format_wanted) {
      if (format == 8)
        out.assign(reinterpret_cast<const char*>(data), count);
      else if (count == 1)
        out = std::to_string(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data) XFree(data);
    return out;
  };
  const std::string leader = property(w, "WM_CLIENT_LEADER", XA_WINDOW, 32);
  if (leader.empty()) return "";
  return property(static_cast<Window>(std::stoul(leader)), "_NET_STARTUP_ID",
                  XInternAtom(display_, "UTF8_STRING", False), 8);
}

std::vector<std::pair<int, int>> XDisplay::icon_sizes(Window w) {
  Atom net_wm_icon = XInternAtom(display_, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<int, int>> out;
  if (XGetWindowProperty(display_, w, net_wm_icon, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    // Format-32 properties come back as longs: width, height, then width * height pixels, per icon.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // Each step skips one icon's two size values and its pixels. With a 16x16 and a 32x32 icon, i
    // goes 0, 258, 1284; count is then 1284 and the loop ends. The condition makes sure both size
    // values are there before they are read.
    for (unsigned long i = 0; i + 2 <= count;) {
      const unsigned long width = values[i], height = values[i + 1];
      out.emplace_back(static_cast<int>(width), static_cast<int>(height));
      i += 2 + width * height;
    }
  }
  if (data) XFree(data);
  return out;
}

// XQueryTree lists the children bottom first, so the result is in stacking order too. The list it
// allocates is the caller's to free.
std::vector<Window> XDisplay::windows_titled(const std::string& wanted) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
    return out;
  for (unsigned int i = 0; i < count; ++i)
    if (title(children[i]) == wanted) out.push_back(children[i]);
  if (children) XFree(children);
  return out;
}

// Two mapped windows with the same title give nothing, just as none does, so a test cannot pick
// one of them by accident.
std::optional<Window> XDisplay::shown_window(const std::string& wanted) {
  std::vector<Window> shown;
  for (Window w : windows_titled(wanted))
    if (mapped(w)) shown.push_back(w);
  if (shown.size() != 1) return std::nullopt;
  return shown.front();
}

// IsViewable asks for more than being mapped: the window's ancestors must be mapped as well.
bool XDisplay::mapped(Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
}

Geometry XDisplay::geometry(Window w) {
  XWindowAttributes a{};
  Geometry g;
  if (!XGetWindowAttributes(display_, w, &a)) return g;
  Window child = 0;
  // The attributes give x and y relative to the parent, so the window's origin is translated to
  // the root instead. A window that has gone returned above with a geometry of zeros.
  XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  return g;
}

std::optional<unsigned long> XDisplay::screen_pixel(int x, int y) {
  // A point off the screen is an X error, which the installed handler ignores; XGetImage then
  // returns null. The mask keeps the low 24 bits, so callers can compare with 0xRRGGBB.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
  XDestroyImage(image);
  return pixel;
}

// The pixel at column x and row y of the area ends up at index y * width + x. An area without
// width or height is answered before the casts to unsigned.
std::vector<unsigned long> XDisplay::screen_pixels(const Geometry& area) {
  std::vector<unsigned long> pixels;
  if (area.width <= 0 || area.height <= 0) return pixels;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffffUL);
  XDestroyImage(image);
  return pixels;
}

std::optional<Geometry> XDisplay::colour_extent(const Geometry& area, unsigned long colour) {
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // The bounds start inside out, so the first match sets all four, and a right edge still at -1
  // means that nothing matched. For an area at 100,50 with matches in columns 3 to 7 of row 2, the
  // result is x 103, y 52, width 5, height 1.
  int left = area.width, top = area.height, right = -1, bottom = -1;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x)
      if ((XGetPixel(image, x, y) & 0xffffffUL) == colour) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  XDestroyImage(image);
  if (right < 0) return std::nullopt;
  return Geometry{area.x + left, area.y + top, right - left + 1, bottom - top + 1};
}

std::optional<std::pair<int, int>> XDisplay::min_size(Window w) {
  XSizeHints hints{};
  long supplied = 0;
  // The hints carry flags for the fields that were set; without PMinSize the minimum fields mean
  // nothing.
  if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

// A higher index is nearer the top, so two windows are compared by their indices. The numbers
// shift as other top-level windows come and go and should not be kept.
int XDisplay::stacking_index(Window w) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int index = -1;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
    return index;
  for (unsigned int i = 0; i < count; ++i)
    if (children[i] == w) index = static_cast<int>(i);
  if (children) XFree(children);
  return index;
}

// The server may also answer None or PointerRoot, which are not windows.
Window XDisplay::focus() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(display_, &w, &revert);
  return w;
}

// This only asks: the message goes to the client that created the window, which decides what to
// do. The flush matters because no reply is awaited here, so the event could otherwise stay in
// Xlib's buffer.
void XDisplay::request_close(Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, w, False, NoEventMask, &e);
  XFlush(display_);
}

void XDisplay::unmap(Window w) {
  // A window manager also marks the window iconic; without one the unmapping is what GTK sees.
  XIconifyWindow(display_, w, DefaultScreen(display_));
  XUnmapWindow(display_, w);
  XFlush(display_);
}

// Returns before the program has reacted to the new size, so follow it with wait_until.
void XDisplay::move_resize(Window w, const Geometry& g) {
  XMoveResizeWindow(display_, w, g.x, g.y, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height));
  XFlush(display_);
}

Window XDisplay::create_cover(const Geometry& g) {
  Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), g.x, g.y,
                                 static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), 0, 0, 0);
  XStoreName(display_, w, "cover");
  XMapRaised(display_, w);
  // Waits for the server to have handled the requests, so the cover exists when this returns. It
  // belongs to this connection and goes away when that closes.
  XSync(display_, False);
  return w;
}

FullScreenGranter::FullScreenGranter(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_ || pipe(stop_) != 0) throw std::runtime_error("cannot watch the display " + display);
  // Notify, not redirect: the requests are sent to both masks, and redirect is a real window
  // manager's alone.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // Makes sure the server has the event mask before the constructor returns, so a request sent
  // right afterwards is not missed.
  XSync(display_, False);
  thread_ = std::thread([this] { run(); });
}

FullScreenGranter::~FullScreenGranter() {
  // The byte wakes the thread from a poll without a timeout. The join has to come before the
  // display and the pipe are closed, since the thread uses both.
  if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(display_);
  for (int fd : stop_)
    if (fd >= 0) close(fd);
}

void FullScreenGranter::run() {
  const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
  for (;;) {
    // Drains Xlib's own queue before polling. Events already read into it no longer make the
    // socket readable, so the poll could sleep while requests wait.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == state) handle(event.xclient);
    }
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

void FullScreenGranter::handle(const XClientMessageEvent& message) {
  const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
  const Atom full = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
  // One request may name two states to change, so full screen can be in either place. Requests
  // about other states are ignored.
  if (static_cast<Atom>(message.data.l[1]) != full && static_cast<Atom>(message.data.l[2]) != full) return;
  const Window w = message.window;
  auto it = std::find_if(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == w; });
  const bool is_full = it != saved_.end();
  const long action = message.data.l[0];  // 0 remove, 1 add, 2 toggle
  const bool wanted = action == 2 ? !is_full : action == 1;
  // Having an entry in saved_ is what counts as full screen. A repeated add stops here; otherwise
  // the screen-sized geometry would replace the one to go back to. A toggle always differs from
  // the present state and goes on.
  if (wanted == is_full) return;
  if (wanted) {
    XWindowAttributes attributes;
    Window child;
    int x = 0, y = 0;
    XGetWindowAttributes(display_, w, &attributes);
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    // Must be recorded before the window is resized below.
    saved_.emplace_back(w, Geometry{x, y, attributes.width, attributes.height});
    XChangeProperty(display_, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&full), 1);
    const int screen = DefaultScreen(display_);
    XMoveResizeWindow(display_, w, 0, 0, static_cast<unsigned>(DisplayWidth(display_, screen)),
                      static_cast<unsigned>(DisplayHeight(display_, screen)));
  } else {
    // Copied out first, because the erase invalidates the iterator.
    const Geometry g = it->second;
    saved_.erase(it);
    XChangeProperty(display_, w, state, XA_ATOM, 32, PropModeReplace, nullptr, 0);
    XMoveResizeWindow(display_, w, g.x, g.y, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height));
  }
  XFlush(display_);
}

}  // namespace qen::e2e
