#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "base/files.hpp"
#include "updates/minisign.hpp"
#include "updates/minisign_shared.hpp"

namespace qen::updates {

namespace {

struct Mapping {
  void* address = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (address != MAP_FAILED) ::munmap(address, size);
  }
};

}  // namespace

Status verify_fd(int fd, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(files::os_error_text(errno));
  if (!signature.prehashed) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(files::os_error_text(errno));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) return verify({}, signature, key);
    Mapping map;
    map.address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map.address == MAP_FAILED) return fail(files::os_error_text(errno));
    map.size = size;
    return verify(std::string_view(static_cast<const char*>(map.address), size), signature, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(files::os_error_text(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature_over(hash.data(), hash.size(), signature, key);
}

}  // namespace qen::updates
