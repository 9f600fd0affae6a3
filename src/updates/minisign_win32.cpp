// The Windows half of reading a package for its signature check: a view of the file mapped through
// its Win32 handle (a whole file signed without a prehash is checked over its bytes in one piece).

#include <io.h>
#include <sodium.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/files.hpp"
#include "updates/minisign.hpp"
#include "updates/minisign_shared.hpp"

namespace qen::updates {

namespace {

Error last_error() { return files::last_windows_error(); }

struct Mapping {
  HANDLE mapping = nullptr;
  const void* view = nullptr;
  ~Mapping() {
    if (view != nullptr) ::UnmapViewOfFile(view);
    if (mapping != nullptr) ::CloseHandle(mapping);
  }
};

}  // namespace

Status verify_fd(int fd, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (::_lseeki64(fd, 0, SEEK_SET) < 0) return fail(files::os_error_text(errno));
  if (!signature.prehashed) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return last_error();
    // An empty file cannot be mapped (CreateFileMappingW refuses a size of zero).
    if (size.QuadPart == 0) return verify({}, signature, key);
    Mapping map;
    map.mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (map.mapping == nullptr) return last_error();
    map.view = ::MapViewOfFile(map.mapping, FILE_MAP_READ, 0, 0, 0);
    if (map.view == nullptr) return last_error();
    return verify(
        std::string_view(static_cast<const char*>(map.view), static_cast<std::size_t>(size.QuadPart)),
        signature, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const int n = ::_read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) return fail(files::os_error_text(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature_over(hash.data(), hash.size(), signature, key);
}

}  // namespace qen::updates
