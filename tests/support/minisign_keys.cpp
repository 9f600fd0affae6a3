/*
 * Encodes bytes as padded standard base64 with libsodium, and signs bytes held in memory by first
 * writing them to a file in the key's directory.
 */
#include "support/minisign_keys.hpp"

#include <sodium.h>

namespace qen::test {

std::string base64(std::string_view bytes) {
  // The length includes the NUL: 3 bytes need 4 characters, so 5 here.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string MinisignKey::public_key_file() const { return dir_.read("key.pub"); }

std::string MinisignKey::sign_bytes(std::string_view bytes, bool legacy) const {
  dir_.write("message", bytes);
  return sign(dir_ / "message", legacy);
}

}  // namespace qen::test
