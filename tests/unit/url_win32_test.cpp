// The Windows loader of icu.dll: the same IDNA answers through a library loaded at run time (a
// stand-in built from the bundled ICU, since Wine has no icu.dll); url_test.cpp checks the path the
// build takes and the bundled one.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/idna_cases.hpp"
#include "url/idna_win32.hpp"

namespace qen::url::detail {
namespace {

std::wstring beside_this_program(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

TEST(IcuLibrary, ALoadedLibraryGivesTheBundledAnswers) {
  const IdnaFunctions* loaded = load_icu_library(beside_this_program(L"qen_test_icu.dll").c_str());
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded, &bundled_idna());
  for (const test::IdnaCase& c : test::k_idna_cases) {
    SCOPED_TRACE(c.domain);
    std::string out;
    EXPECT_EQ(idna_to_ascii_with(*loaded, c.domain, out), c.ascii != nullptr) << out;
    if (c.ascii != nullptr) {
      EXPECT_EQ(out, c.ascii);
    }
  }
}

TEST(IcuLibrary, AMissingOrForeignLibraryIsNotTaken) {
  EXPECT_EQ(load_icu_library(beside_this_program(L"no-such-library.dll").c_str()), nullptr);
  // A library without the functions: the system's kernel32.
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(load_icu_library((std::wstring(system, length) + L"\\kernel32.dll").c_str()), nullptr);
}

}  // namespace
}  // namespace qen::url::detail
