#include "platform_win32/single_instance.hpp"

// After windows.h: sddl.h needs its types.
#include <sddl.h>

#include <thread>

#include "base/json.hpp"
#include "platform_win32/text.hpp"

namespace qen::platform::win32 {
namespace {

constexpr wchar_t k_window_class[] = L"app.tavu.qen.desktop.hand-over";
// Marks a WM_COPYDATA as this program's hand-over; any other is not ours to read.
constexpr ULONG_PTR k_hand_over_tag = 0x51454E31;  // "QEN1"
constexpr std::chrono::milliseconds k_poll{50};

std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring sid;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = text;
      ::LocalFree(text);
    }
  }
  ::CloseHandle(token);
  return sid;
}

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      return ::DefWindowProcW(window, message, wparam, lparam);
    };
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = k_window_class;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

// Whether this process may take the mutex now: the first instance has ended (or left it
// abandoned by a crash).
bool take(HANDLE mutex) {
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

}  // namespace

std::string hand_over_body(const std::vector<std::string>& args, const std::string& cwd) {
  Json body = Json::object();
  body["args"] = args;
  body["cwd"] = cwd;
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool read_hand_over_body(std::string_view body, std::vector<std::string>& args, std::string& cwd) {
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("args") || !parsed["args"].is_array() ||
      !parsed.contains("cwd") || !parsed["cwd"].is_string())
    return false;
  std::vector<std::string> read;
  for (const auto& arg : parsed["args"]) {
    if (!arg.is_string()) return false;
    read.push_back(arg.get<std::string>());
  }
  args = std::move(read);
  cwd = parsed["cwd"].get<std::string>();
  return true;
}

std::wstring InstanceGuard::name_for(const std::string& identity) {
  const std::wstring sid = user_sid();
  if (sid.empty()) return {};
  return wide(identity) + L"-" + sid;
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::claim(const std::wstring& name,
                                                            const std::vector<std::string>& args,
                                                            const std::string& cwd,
                                                            HandOverHandler on_hand_over,
                                                            std::chrono::milliseconds patience) {
  if (name.empty()) return fail("no user identity for the single-instance guard");
  // Local\: the user's session. A mutex name, unlike a window, is seen across the session's desktops.
  const std::wstring mutex_name = L"Local\\" + name;
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (mutex == nullptr) return files::last_windows_error();
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  register_class();

  if (existed) {
    const std::string body = hand_over_body(args, cwd);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (take(mutex)) break;  // the first one has gone: this start is the first now
      if (HWND first = ::FindWindowExW(HWND_MESSAGE, nullptr, k_window_class, name.c_str())) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(first, &process);
        // This start got the user's input; it lets the first one take the foreground.
        ::AllowSetForegroundWindow(process);
        COPYDATASTRUCT data{k_hand_over_tag, static_cast<DWORD>(body.size()), const_cast<char*>(body.data())};
        DWORD_PTR answer = 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const UINT timeout = static_cast<UINT>(std::max<long long>(left.count(), k_poll.count()));
        if (::SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                  timeout, &answer) != 0 &&
            answer == TRUE) {
          ::CloseHandle(mutex);
          return std::unique_ptr<InstanceGuard>();
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::CloseHandle(mutex);
        return fail("the running instance did not answer");
      }
      std::this_thread::sleep_for(k_poll);
    }
  }

  std::unique_ptr<InstanceGuard> guard(new InstanceGuard(mutex, std::move(on_hand_over)));
  guard->window_ = ::CreateWindowExW(0, k_window_class, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
  if (guard->window_ == nullptr) return files::last_windows_error();
  ::SetWindowLongPtrW(guard->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(guard.get()));
  ::SetWindowLongPtrW(guard->window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&InstanceGuard::window_proc));
  return guard;
}

InstanceGuard::~InstanceGuard() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  ::ReleaseMutex(mutex_);
  ::CloseHandle(mutex_);
}

LRESULT CALLBACK InstanceGuard::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    auto* guard = reinterpret_cast<InstanceGuard*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (guard == nullptr || data == nullptr || data->dwData != k_hand_over_tag) return FALSE;
    std::vector<std::string> args;
    std::string cwd;
    if (!read_hand_over_body(std::string_view(static_cast<const char*>(data->lpData), data->cbData), args,
                             cwd))
      return FALSE;
    if (guard->handler_) guard->handler_(args, cwd);
    return TRUE;
  }
  if (message == WM_CLOSE) {
    // Another program asks this one to end (the installer, before it replaces the program): the
    // loop ends, and the windows close and keep their geometry as at any end. A box still open
    // before the loop runs ends with it.
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace qen::platform::win32
