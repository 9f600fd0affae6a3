#pragma once
// minisign public keys and signatures, read from their text files and checked with libsodium's
// Ed25519. Key file: an untrusted comment line and the Base64 of "Ed", the 8-byte key id and the
// 32-byte key. Signature file: an untrusted comment line, the Base64 of the algorithm ("ED": the
// signature is over the BLAKE2b-512 hash of the file; "Ed": over the file itself), the key id and
// the 64-byte signature, a "trusted comment: " line, and the Base64 of the global signature over
// the signature and the trusted comment's text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text.hpp"

namespace qen::updates {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The only bytes the readers take in Base64, outer or inner: A-Z, a-z, 0-9, '+', '/' and '='.
constexpr bool is_base64_character(char c) {
  return text::is_ascii_alphanumeric(c) || c == '+' || c == '/' || c == '=';
}

// The text of a key file or a signature file, and the Base64 of that text (the form the build
// setting and the release manifest carry).
Result<PublicKey> parse_public_key(std::string_view file_text);
Result<PublicKey> parse_public_key_base64(std::string_view base64);
Result<Signature> parse_signature(std::string_view file_text);
Result<Signature> parse_signature_base64(std::string_view base64);

// Succeeds only when the key ids match and both the signature over the data and the global
// signature hold.
Status verify(std::string_view data, const Signature& signature, const PublicKey& key);
// The same over a file's content, read from the open descriptor `fd` (from its start). A
// prehashed signature streams the file; a legacy one maps it, since Ed25519 needs the whole
// message at once.
Status verify_fd(int fd, const Signature& signature, const PublicKey& key);

}  // namespace qen::updates
