#pragma once
// What the system halves of the signature check share with its portable part.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"
#include "updates/minisign.hpp"

namespace qen::updates {

// libsodium's one-time set-up, done on first use; false when it failed.
bool sodium_ready();

// Checks the signature and the trusted comment's signature over `size` bytes at `message` (the
// file itself, or its BLAKE2b hash for a prehashed signature).
Status check_signature_over(const std::uint8_t* message, std::size_t size, const Signature& signature,
                            const PublicKey& key);

// A read-only view of all of an open file, unmapped when it goes.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
  // Maps the whole of `fd`; an empty file gives an empty view without a mapping.
  Status map(int fd);
  std::string_view bytes() const { return {static_cast<const char*>(view_), size_}; }

 private:
  const void* view_ = nullptr;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;  // the mapping object, where the system has one
};

// Moves the offset of `fd` to its start.
Status rewind(int fd);
// Reads up to `size` bytes; 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::uint8_t* buffer, std::size_t size);

}  // namespace qen::updates
