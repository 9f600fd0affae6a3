#pragma once
// The single-instance guard: one running instance per user and identity. The first start holds a
// named mutex and a message-only window; a later start finds that window, hands over its
// arguments and working directory by WM_COPYDATA and ends.

#include "platform_win32/windows_api.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace qen::platform::win32 {

using HandOverHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class InstanceGuard {
 public:
  // The name both instances derive from `identity` and the user's account (its SID), so two users
  // of one machine, or one user's two sessions, never meet. Empty on failure.
  static std::wstring name_for(const std::string& identity);

  // In the first instance: the guard, whose window calls `on_hand_over` on this thread (its
  // message loop must run for that). In a later one: hands `args` and `cwd` over to the first and
  // gives nullptr, or an error when no first instance answered within `patience` (one that is
  // still starting gets that long to make its window). Never blocks on a hung first instance
  // longer than that either.
  static Result<std::unique_ptr<InstanceGuard>> claim(const std::wstring& name,
                                                      const std::vector<std::string>& args,
                                                      const std::string& cwd, HandOverHandler on_hand_over,
                                                      std::chrono::milliseconds patience);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

 private:
  InstanceGuard(HANDLE mutex, HandOverHandler handler) : mutex_(mutex), handler_(std::move(handler)) {}
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HANDLE mutex_;
  HWND window_ = nullptr;
  HandOverHandler handler_;
};

// The hand-over's message body and its reading, apart for tests: a JSON object with the
// arguments (UTF-8) and the working directory. A body that does not read is refused.
std::string hand_over_body(const std::vector<std::string>& args, const std::string& cwd);
bool read_hand_over_body(std::string_view body, std::vector<std::string>& args, std::string& cwd);

}  // namespace qen::platform::win32
