// A stand-in for the program's installer in the updater's tests: it writes down the arguments it
// was started with into "installed.txt" in the folder that /D= names, and ends.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
  const std::wstring line = arguments;
  const auto folder_at = line.find(L"/D=");
  if (folder_at == std::wstring::npos) return 2;
  const std::wstring file = line.substr(folder_at + 3) + L"\\installed.txt";
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, text.data(), length, nullptr, nullptr);
  text.back() = '\n';
  // Written under another name and renamed, so the test never reads half of it.
  const std::wstring partial = file + L".partial";
  FILE* out = ::_wfopen(partial.c_str(), L"wb");
  if (out == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
