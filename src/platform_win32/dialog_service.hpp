#pragma once

#include "platform_win32/windows_api.hpp"

#include <atomic>

#include "platform/services.hpp"

namespace qen::platform::win32 {

// Shows a message box owned by `owner` (may be null) on this thread and returns when the user has
// answered: true for the first button. A task dialog carries the box's own button labels; where
// the system has none (comctl32 before version 6), a plain message box with OK (and Cancel) does.
// `shown`, when given, holds the task dialog's window while it is on screen (for closing it from
// another thread: a WM_CLOSE to it answers "not the first button").
bool show_message_box_here(HWND owner, const MessageBox& box, std::atomic<HWND>* shown = nullptr);

// The plain message box alone, as shown before any toolkit exists.
void show_error_box(const std::string& title, const std::string& text);

}  // namespace qen::platform::win32
