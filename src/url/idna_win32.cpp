// The Windows half of domain to ASCII: the system's icu.dll (Windows 10 1903 and later), with the
// bundled ICU where it is missing (Wine, older Windows). Win32's own IdnToAscii is no substitute:
// it does not follow UTS #46 (it maps "faß.de" to "fass.de").

#include "url/idna_win32.hpp"

#include <windows.h>

#include "url/internal.hpp"

namespace qen::url::detail {

namespace {

template <typename Function>
Function function_of(HMODULE module, const char* name) {
  // FARPROC goes through the generic function pointer type, which converts to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const IdnaFunctions* opened_from(HMODULE module) {
  const auto open = function_of<icu::OpenUts46>(module, "uidna_openUTS46");
  const auto convert = function_of<icu::NameToAsciiUtf8>(module, "uidna_nameToASCII_UTF8");
  if (open == nullptr || convert == nullptr) return nullptr;
  icu::ErrorCode status = icu::k_zero_error;
  const icu::Idna* idna = open(icu::k_uts46_options, &status);
  if (icu::failed(status) || idna == nullptr) return nullptr;
  // Kept, with its library, for the process: every domain in every thread goes through it.
  return new IdnaFunctions{idna, convert};
}

const IdnaFunctions* open_from(HMODULE module) {
  if (module == nullptr) return nullptr;
  const IdnaFunctions* functions = opened_from(module);
  if (functions == nullptr) ::FreeLibrary(module);
  return functions;
}

}  // namespace

const IdnaFunctions* system_idna() {
  // From the system folder only: a file named icu.dll beside the program or in the current folder
  // is never loaded in its place.
  static const IdnaFunctions* const functions =
      open_from(::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  return functions;
}

const IdnaFunctions* load_icu_library(const wchar_t* full_path) {
  return open_from(::LoadLibraryExW(full_path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

bool idna_to_ascii(std::string_view domain, std::string& out) {
  if (const IdnaFunctions* system = system_idna()) return idna_to_ascii_with(*system, domain, out);
  return idna_to_ascii_bundled(domain, out);
}

}  // namespace qen::url::detail
