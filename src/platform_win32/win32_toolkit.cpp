#include "platform_win32/win32_toolkit.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>

#include "base/report.hpp"
#include "base/stop_callback.hpp"
#include "platform_win32/dialog_service.hpp"
#include "platform_win32/engine_runtime.hpp"
#include "platform_win32/languages.hpp"
#include "platform_win32/link_opener.hpp"
#include "platform_win32/paths.hpp"
#include "platform_win32/text.hpp"
#include "platform_win32/winhttp_client.hpp"

namespace qen::platform::win32 {
namespace {

constexpr wchar_t k_window_class[] = L"app.tavu.qen.desktop.window";
constexpr wchar_t k_loop_class[] = L"app.tavu.qen.desktop.loop";
constexpr UINT k_run_posted = WM_APP + 1;

UINT window_dpi(HWND hwnd) {
  const UINT dpi = ::GetDpiForWindow(hwnd);
  return dpi == 0 ? 96 : dpi;
}

// The outer size of a window whose content area is `inner` logical pixels, at `dpi`.
SIZE outer_size(Size inner, DWORD style, UINT dpi) {
  RECT rect{0, 0, MulDiv(inner.width, static_cast<int>(dpi), 96),
            MulDiv(inner.height, static_cast<int>(dpi), 96)};
  ::AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

Win32Toolkit::Win32Toolkit() = default;

Win32Toolkit::~Win32Toolkit() {
  close_all();
  if (loop_window_ != nullptr) ::DestroyWindow(loop_window_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

Status Win32Toolkit::configure(const AppConfig& config) {
  loop_thread_ = ::GetCurrentThreadId();
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW loop_class{};
  loop_class.cbSize = sizeof loop_class;
  loop_class.lpfnWndProc = loop_proc;
  loop_class.hInstance = instance;
  loop_class.lpszClassName = k_loop_class;
  ::RegisterClassExW(&loop_class);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  // The program's icon is resource 1 (qen.rc); a test program has none and gets the default.
  window_class.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.lpszClassName = k_window_class;
  ::RegisterClassExW(&window_class);
  loop_window_ =
      ::CreateWindowExW(0, k_loop_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (loop_window_ == nullptr) return files::last_windows_error();
  ::SetWindowLongPtrW(loop_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  languages_ = user_language_tags();
  for (const auto& set : config.permission_sets) permissions_.add(set);
  http_ = create_winhttp_client(config.http_ca_file);
  runtime_.emplace();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
  std::filesystem::path state_file;
  if (auto dir = data_dir()) state_file = *dir / files::path_from_utf8(config.window_state_file);
  geometry_.emplace(state_file);
  return {};
}

void Win32Toolkit::check_loop_thread(const char* what) const {
  if (::GetCurrentThreadId() == loop_thread_) return;
  report_line(std::string("QEN: ") + what + " called off the event-loop thread");
  std::abort();
}

// ---- the loop

void Win32Toolkit::run_on_loop(std::function<void()> fn) {
  {
    std::lock_guard lock(posted_mutex_);
    if (loop_gone_) return;
    posted_.push_back(std::move(fn));
  }
  ::PostMessageW(loop_window_, k_run_posted, 0, 0);
}

void Win32Toolkit::run_posted() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

LRESULT CALLBACK Win32Toolkit::loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == k_run_posted) {
    if (auto* toolkit = reinterpret_cast<Win32Toolkit*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
      toolkit->run_posted();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Toolkit::spawn(std::function<void()> task) {
  if (runtime_) runtime_->spawn(std::move(task));
}

void Win32Toolkit::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (runtime_) runtime_->spawn_after(delay, std::move(task));
}

Status Win32Toolkit::spawn_in(TaskGroup group, std::function<void()> task) {
  if (runtime_) return runtime_->spawn(group, std::move(task));
  return {};
}

// ---- windows

Win32Toolkit::Window* Win32Toolkit::find_window(const std::string& label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const Win32Toolkit::Window* Win32Toolkit::find_window(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

HWND Win32Toolkit::owner_window() const {
  const Window* main = find_window(std::string(k_main_label));
  return main == nullptr ? nullptr : main->hwnd;
}

Status Win32Toolkit::create_window(const WindowOptions& options) {
  check_loop_thread("create_window");
  if (options.label.empty()) return fail("invalid label");
  if (windows_.contains(options.label)) return fail("a window with this label exists");
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  Window& window = windows_[options.label];
  window.toolkit = this;
  window.label = options.label;
  window.min_inner_size = options.min_inner_size;
  const HWND hwnd =
      ::CreateWindowExW(0, k_window_class, wide(options.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), &window);
  if (hwnd == nullptr) {
    const Error error = files::last_windows_error();
    windows_.erase(options.label);
    return error;
  }
  // The default size at the window's DPI, placed where the system puts a new window; the saved
  // placement, if any, replaces both.
  const SIZE outer = outer_size(options.inner_size, style, window_dpi(hwnd));
  ::SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const int show = geometry_ ? geometry_->restore(options.label, hwnd) : SW_SHOWNORMAL;
  ::ShowWindow(hwnd, show);
  ::UpdateWindow(hwnd);
  return {};
}

bool Win32Toolkit::has_window(const std::string& label) const {
  check_loop_thread("has_window");
  return find_window(label) != nullptr;
}

Status Win32Toolkit::unminimize_window(const std::string& label) {
  check_loop_thread("unminimize_window");
  Window* window = find_window(label);
  if (window == nullptr) return fail("window not found");
  if (::IsIconic(window->hwnd)) ::ShowWindow(window->hwnd, SW_RESTORE);
  return {};
}

Status Win32Toolkit::focus_window(const std::string& label) {
  check_loop_thread("focus_window");
  Window* window = find_window(label);
  if (window == nullptr) return fail("window not found");
  ::ShowWindow(window->hwnd, SW_SHOW);
  // Allowed when the later start that handed over let this process take the foreground.
  ::SetForegroundWindow(window->hwnd);
  return {};
}

Status Win32Toolkit::set_window_title(const std::string& label, const std::string& title) {
  check_loop_thread("set_window_title");
  Window* window = find_window(label);
  if (window == nullptr) return fail("window not found");
  if (!::SetWindowTextW(window->hwnd, wide(title).c_str())) return files::last_windows_error();
  return {};
}

void Win32Toolkit::window_closing(Window& window) {
  if (geometry_) {
    geometry_->sample(window.label, window.hwnd);
    (void)geometry_->save();
  }
}

void Win32Toolkit::window_destroyed(HWND hwnd) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.hwnd != hwnd) continue;
    std::erase_if(views_, [&](const auto& view) { return view.second.window_label == it->first; });
    windows_.erase(it);
    break;
  }
  // The last window gone ends the loop, as closing the main window ends the program.
  if (windows_.empty()) ::PostQuitMessage(0);
}

void Win32Toolkit::close_all() {
  while (!windows_.empty()) {
    Window& window = windows_.begin()->second;
    window_closing(window);
    ::DestroyWindow(window.hwnd);
  }
}

void Win32Toolkit::lay_out(const std::string& window_label) {
  Window* window = find_window(window_label);
  if (window == nullptr) return;
  RECT client{};
  ::GetClientRect(window->hwnd, &client);
  const UINT dpi = window_dpi(window->hwnd);
  for (const auto& [label, view] : views_) {
    if (view.window_label != window_label) continue;
    if (!view.bounds) {
      ::MoveWindow(view.hwnd, 0, 0, client.right, client.bottom, TRUE);
      continue;
    }
    const auto scale = [dpi](double logical) { return static_cast<int>(logical * dpi / 96.0 + 0.5); };
    ::MoveWindow(view.hwnd, scale(view.bounds->x), scale(view.bounds->y), scale(view.bounds->width),
                 scale(view.bounds->height), TRUE);
  }
}

LRESULT CALLBACK Win32Toolkit::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  Win32Toolkit& toolkit = *window->toolkit;
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE least = outer_size(window->min_inner_size,
                                    static_cast<DWORD>(::GetWindowLongW(hwnd, GWL_STYLE)), window_dpi(hwnd));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{least.cx, least.cy};
      return 0;
    }
    case WM_SIZE:
      toolkit.lay_out(window->label);
      // Maximised or back: kept at once; a drag is kept when it ends (WM_EXITSIZEMOVE).
      if (wparam == SIZE_MAXIMIZED) toolkit.window_closing(*window);
      return 0;
    case WM_EXITSIZEMOVE:
      toolkit.window_closing(*window);
      return 0;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // Saved while the window still shows what the user left.
      toolkit.window_closing(*window);
      ::DestroyWindow(hwnd);
      return 0;
    case WM_ENDSESSION:
      if (wparam) toolkit.window_closing(*window);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      toolkit.window_destroyed(hwnd);
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// ---- views: the notice stands in the page's place

// The caller hears of a view on a later turn of the loop, as WebView2's controller completes
// through a handler there.
void Win32Toolkit::create_view(const std::string& window_label, const ViewOptions& options,
                               ViewCreated created) {
  check_loop_thread("create_view");
  Status made = make_view(window_label, options);
  const HWND notice = made ? views_.at(options.label).hwnd : nullptr;
  run_on_loop(
      [this, label = options.label, notice, made = std::move(made), created = std::move(created)]() mutable {
        if (made) {
          const auto it = views_.find(label);
          // Its window may have closed meanwhile, taking the view with it.
          if (it == views_.end() || it->second.hwnd != notice) {
            made = fail("window not found");
          } else {
            it->second.made = true;
          }
        }
        if (created) created(std::move(made));
      });
}

Win32Toolkit::View* Win32Toolkit::made_view(const std::string& label) {
  const auto it = views_.find(label);
  return it == views_.end() || !it->second.made ? nullptr : &it->second;
}

const Win32Toolkit::View* Win32Toolkit::made_view(const std::string& label) const {
  const auto it = views_.find(label);
  return it == views_.end() || !it->second.made ? nullptr : &it->second;
}

Status Win32Toolkit::make_view(const std::string& window_label, const ViewOptions& options) {
  Window* window = find_window(window_label);
  if (window == nullptr) return fail("window not found");
  if (options.label.empty()) return fail("invalid label");
  if (views_.contains(options.label)) return fail("a view with this label exists");
  const HWND notice = ::CreateWindowExW(0, L"STATIC", wide(engine_notice_text(languages_)).c_str(),
                                        WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0, window->hwnd, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
  if (notice == nullptr) return files::last_windows_error();
  if (font_ != nullptr) ::SendMessageW(notice, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  views_[options.label] = View{window_label, notice, options.url, options.bounds, false};
  lay_out(window_label);
  return {};
}

bool Win32Toolkit::has_view(const std::string& label) const {
  check_loop_thread("has_view");
  return made_view(label) != nullptr;
}

Status Win32Toolkit::navigate(const std::string& view_label, const std::string& url) {
  check_loop_thread("navigate");
  View* view = made_view(view_label);
  if (view == nullptr) return fail("view not found");
  view->url = url;
  return {};
}

Result<std::string> Win32Toolkit::view_url(const std::string& view_label) const {
  check_loop_thread("view_url");
  const View* view = made_view(view_label);
  if (view == nullptr) return fail("view not found");
  return view->url;
}

Status Win32Toolkit::set_view_bounds(const std::string& view_label, const Bounds& bounds) {
  check_loop_thread("set_view_bounds");
  View* view = made_view(view_label);
  if (view == nullptr) return fail("view not found");
  view->bounds = bounds;
  lay_out(view->window_label);
  return {};
}

Status Win32Toolkit::show_view(const std::string& view_label) {
  check_loop_thread("show_view");
  View* view = made_view(view_label);
  if (view == nullptr) return fail("view not found");
  ::ShowWindow(view->hwnd, SW_SHOW);
  return {};
}

Status Win32Toolkit::hide_view(const std::string& view_label) {
  check_loop_thread("hide_view");
  View* view = made_view(view_label);
  if (view == nullptr) return fail("view not found");
  ::ShowWindow(view->hwnd, SW_HIDE);
  return {};
}

Status Win32Toolkit::close_view(const std::string& view_label) {
  check_loop_thread("close_view");
  View* view = made_view(view_label);
  if (view == nullptr) return fail("view not found");
  ::DestroyWindow(view->hwnd);
  views_.erase(view_label);
  return {};
}

void Win32Toolkit::release_profile(const std::filesystem::path&, std::function<void()> released) {
  check_loop_thread("release_profile");
  // Nothing holds a profile folder while no engine runs.
  if (released) run_on_loop(std::move(released));
}

// ---- services

void Win32Toolkit::emit(const std::string&, const Json&) {
  // No page listens while no engine shows one.
}

Status Win32Toolkit::open_uri(const std::string& uri) { return open_with_default_handler(uri); }

bool Win32Toolkit::show_message_box(const MessageBox& box) {
  // A box is shown on the loop and the caller waits: on the loop thread itself nobody could.
  if (::GetCurrentThreadId() == loop_thread_) return false;
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool first = false;
    std::atomic<HWND> shown = nullptr;
  };
  auto shared = std::make_shared<Shared>();
  run_on_loop([this, box, shared] {
    const bool first = show_message_box_here(owner_window(), box, &shared->shown);
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->first = first;
    shared->answered.notify_all();
  });
  // At the program's end the box goes, as if closed. Made before the lock is taken: a token that
  // has stopped already runs the callback at once, on this thread.
  StopCallback on_stop(stop_, [shared] {
    std::lock_guard inner(shared->mutex);
    if (HWND shown = shared->shown.load()) ::PostMessageW(shown, WM_CLOSE, 0, 0);
    shared->done = true;
    shared->answered.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->answered.wait(lock, [&] { return shared->done; });
  return shared->first;
}

void Win32Toolkit::notify(const Notification&) {
  check_loop_thread("notify");
  // The system's notifications (toasts) need a registered application identity; without it a
  // notification is dropped, as where a desktop has no notification service.
}

Result<std::filesystem::path> Win32Toolkit::data_dir() const { return app_data_dir(); }
Result<std::filesystem::path> Win32Toolkit::local_data_dir() const { return app_local_data_dir(); }
Result<std::filesystem::path> Win32Toolkit::downloads_dir() const { return user_downloads_dir(); }

}  // namespace qen::platform::win32
