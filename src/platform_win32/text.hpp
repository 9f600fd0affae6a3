#pragma once
// UTF-8 to UTF-16 and back for the Win32 calls, through the file layer's one conversion.

#include <string>
#include <string_view>

#include "base/files.hpp"

namespace qen::platform::win32 {

inline std::wstring wide(std::string_view text) { return files::path_from_utf8(text).native(); }
inline std::string narrow(std::wstring_view text) {
  return files::path_to_utf8(std::filesystem::path(std::wstring(text)));
}

}  // namespace qen::platform::win32
