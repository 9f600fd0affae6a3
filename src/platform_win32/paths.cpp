#include "platform_win32/paths.hpp"

#include "platform_win32/windows_api.hpp"
// After windows.h: the known-folder ids need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include "base/identity.hpp"
#include "platform_win32/text.hpp"

namespace qen::platform::win32 {
namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  // KF_FLAG_DONT_VERIFY: a folder the user has not made yet (Downloads on a fresh profile) is
  // still named; whoever writes there makes it.
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::filesystem::path path;
  if (SUCCEEDED(result) && raw != nullptr) path = raw;
  ::CoTaskMemFree(raw);
  if (FAILED(result)) return files::windows_error(static_cast<unsigned long>(result));
  if (path.empty() || !path.is_absolute()) return fail("no known folder");
  return path;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  QEN_TRY_ASSIGN(auto folder, known_folder(FOLDERID_RoamingAppData));
  return folder / files::path_from_utf8(identity::bundle_identifier);
}

Result<std::filesystem::path> app_local_data_dir() {
  QEN_TRY_ASSIGN(auto folder, known_folder(FOLDERID_LocalAppData));
  return folder / files::path_from_utf8(identity::bundle_identifier);
}

Result<std::filesystem::path> user_downloads_dir() { return known_folder(FOLDERID_Downloads); }

}  // namespace qen::platform::win32
