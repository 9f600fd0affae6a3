#include "platform_win32/link_opener.hpp"

#include "platform_win32/windows_api.hpp"
// After windows.h: both need its types.
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <vector>

#include "platform_win32/text.hpp"

namespace qen::platform::win32 {
namespace {

// A file:// URI becomes its path: the shell would hand the URI itself to the browser, which is
// not the file type's default application.
Result<std::wstring> target_of(const std::string& uri) {
  std::wstring target = wide(uri);
  if (uri.size() < 7 || _strnicmp(uri.c_str(), "file://", 7) != 0) return target;
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  const HRESULT result = ::PathCreateFromUrlW(target.c_str(), path.data(), &length, 0);
  if (FAILED(result)) return files::windows_error(static_cast<unsigned long>(result));
  return std::wstring(path.data(), length);
}

}  // namespace

Status open_with_default_handler(const std::string& uri) {
  QEN_TRY_ASSIGN(const std::wstring target, target_of(uri));
  // The shell's handlers may be COM objects; a thread of ours may not have COM yet. Each call
  // joins and leaves it, which a thread that already has it counts.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: the call returns once the handler has been started, so a thread that ends right after
  // does not take the launch with it; FLAG_NO_UI: a failure comes back here as an error, never as
  // the shell's own box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&info);
  const DWORD error = opened ? ERROR_SUCCESS : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) return files::windows_error(error);
  return {};
}

}  // namespace qen::platform::win32
