#include "platform_win32/dialog_service.hpp"

// After windows.h: commctrl.h needs its types.
#include <commctrl.h>

#include "platform_win32/text.hpp"

namespace qen::platform::win32 {
namespace {

constexpr int k_first_button = 1000;
constexpr int k_second_button = 1001;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// comctl32 version 6 has TaskDialogIndirect; the program's manifest asks for that version, and a
// process without such a manifest gets version 5, which lacks it.
TaskDialogIndirectFunction task_dialog() {
  HMODULE comctl = ::GetModuleHandleW(L"comctl32.dll");
  if (comctl == nullptr) comctl = ::LoadLibraryW(L"comctl32.dll");
  if (comctl == nullptr) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")));
}

PCWSTR task_icon(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return TD_WARNING_ICON;
    case MessageKind::error:
      return TD_ERROR_ICON;
    case MessageKind::info:
      break;
  }
  return TD_INFORMATION_ICON;
}

UINT box_icon(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return MB_ICONWARNING;
    case MessageKind::error:
      return MB_ICONERROR;
    case MessageKind::info:
      break;
  }
  return MB_ICONINFORMATION;
}

HRESULT CALLBACK on_task_event(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* shown = reinterpret_cast<std::atomic<HWND>*>(data);
  if (notification == TDN_CREATED && shown != nullptr) shown->store(window);
  if (notification == TDN_DESTROYED && shown != nullptr) shown->store(nullptr);
  return S_OK;
}

}  // namespace

bool show_message_box_here(HWND owner, const MessageBox& box, std::atomic<HWND>* shown) {
  const std::wstring title = wide(box.title);
  const std::wstring text = wide(box.text);
  if (TaskDialogIndirectFunction show = task_dialog()) {
    const std::wstring ok = wide(box.ok_label.empty() ? "OK" : box.ok_label);
    const std::wstring cancel = wide(box.cancel_label.value_or(""));
    TASKDIALOG_BUTTON buttons[] = {{k_first_button, ok.c_str()}, {k_second_button, cancel.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Closing the box (Esc, its close button, WM_CLOSE) answers like the second button, or like
    // the only one.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = task_icon(box.kind);
    config.pszContent = text.c_str();
    config.pButtons = buttons;
    config.cButtons = box.cancel_label ? 2 : 1;
    config.nDefaultButton = k_first_button;
    config.pfCallback = on_task_event;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(shown);
    int pressed = 0;
    if (SUCCEEDED(show(&config, &pressed, nullptr, nullptr))) return pressed == k_first_button;
  }
  // The plain box has only the system's own labels: OK and Cancel stand for the two buttons.
  const UINT type = (box.cancel_label ? MB_OKCANCEL : MB_OK) | box_icon(box.kind) | MB_SETFOREGROUND;
  return ::MessageBoxW(owner, text.c_str(), title.c_str(), type) == IDOK;
}

void show_error_box(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace qen::platform::win32
