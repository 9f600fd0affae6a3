#include "platform_win32/languages.hpp"

#include "platform_win32/windows_api.hpp"

#include "platform_win32/text.hpp"

namespace qen::platform::win32 {

std::vector<std::string> user_language_tags() {
  std::vector<std::string> tags;
  ULONG count = 0;
  ULONG length = 0;
  if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &length) && length > 0) {
    std::wstring list(length, L'\0');
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, list.data(), &length)) {
      // A list of names, each ended by a null, the list by one more.
      for (const wchar_t* name = list.c_str(); *name != L'\0'; name += std::wcslen(name) + 1) {
        tags.push_back(narrow(name));
      }
    }
  }
  if (tags.empty()) tags.emplace_back("en-US");
  return tags;
}

}  // namespace qen::platform::win32
