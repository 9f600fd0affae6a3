/*
 * Reads minisign keys and signatures into fixed-size fields and checks data against them with
 * libsodium. The Base64 forms are first decoded to text, then go through the same line-based
 * parsers as plain file text. `prehashed`, set from the algorithm letters, decides whether the
 * signed message is the data itself or its hash; both ways of verifying end in
 * check_signature_over(). That function does not initialise libsodium itself, so its callers here
 * ask sodium_ready() first.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "updates/minisign_shared.hpp"

namespace qen::updates {

namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

// Strict Base64 with padding and nothing else in it; the exact decoded size. libsodium's decoder
// reads every byte from 0x80 to 0xFF as '/', so an altered text would decode to the same bytes: the
// alphabet is checked first.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), is_base64_character)) return std::nullopt;
  // Every 4 characters give at most 3 bytes, and 3 more cover a remainder: the 56 characters of a
  // key line get room for 45 bytes and fill 42.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, libsodium reports success even when it stopped early, so the position is compared
  // too: "QUJD=" decodes to three bytes but stops before the stray "=" and is refused.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a file as minisign writes them: "\n" after each, an "\r" before it tolerated.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // The end of the last line opens no further one: "a\nb\n" and "a\nb" both give two lines,
    // while "a\nb\n\n" gives three. The parsers compare exact counts, so an extra blank line makes
    // a file invalid.
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_comment_line(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

Result<std::string> decode_text(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return fail("invalid base64");
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

bool sodium_ready() {
  // The static runs sodium_init() once, even with several threads arriving together. It returns 1
  // when the library was already initialised, hence the test for 0 or more.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Status check_signature_over(const std::uint8_t* message, std::size_t size, const Signature& signature,
                            const PublicKey& key) {
  if (signature.key_id != key.key_id) return fail("wrong key id");
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0)
    return fail("signature mismatch");
  // The first check says nothing about the trusted comment. This one covers the 64 signature bytes
  // followed directly by the comment, so a 10-byte comment makes a 74-byte message, and a comment
  // taken from another signature fails.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail("trusted comment signature mismatch");
  return {};
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !is_comment_line(lines[0], k_untrusted_prefix)) return fail("invalid public key");
  const auto bytes = decode_base64(lines[1]);
  // The exact size, 42 bytes, keeps the fixed offsets below in bounds: algorithm at 0, key id at
  // 2, key at 10.
  if (!bytes || bytes->size() != 2 + 8 + 32) return fail("invalid public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("unsupported key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  if (base64.empty()) return fail("no public key");
  QEN_TRY_ASSIGN(const std::string text, decode_text(base64));
  return parse_public_key(text);
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !is_comment_line(lines[0], k_untrusted_prefix) ||
      !is_comment_line(lines[2], k_trusted_prefix))
    return fail("invalid signature");
  const auto first = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!first || first->size() != 2 + 8 + 64 || !global || global->size() != 64)
    return fail("invalid signature");
  Signature signature;
  // The two algorithms differ only in the case of the second letter, and anything else is refused
  // rather than given a default.
  if ((*first)[0] == 'E' && (*first)[1] == 'D')
    signature.prehashed = true;
  else if ((*first)[0] == 'E' && (*first)[1] == 'd')
    signature.prehashed = false;
  else
    return fail("unsupported signature algorithm");
  std::memcpy(signature.key_id.data(), first->data() + 2, 8);
  std::memcpy(signature.signature.data(), first->data() + 10, 64);
  // Kept without its prefix, since the global signature is computed over the text alone.
  signature.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
  QEN_TRY_ASSIGN(const std::string text, decode_text(base64));
  return parse_signature(text);
}

Status verify(std::string_view data, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  if (!signature.prehashed) return check_signature_over(bytes, data.size(), signature, key);
  // The full hash length, 64 bytes, is part of what was signed: BLAKE2b with a shorter output
  // gives a different hash, not a prefix of this one.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
  return check_signature_over(hash.data(), hash.size(), signature, key);
}

Status verify_fd(int fd, const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  // Reading moves the descriptor's offset; starting partway would hash only the rest of the file.
  QEN_TRY(rewind(fd));
  if (!signature.prehashed) {
    // The mapping has to outlive the check, which reads the file's bytes in place.
    MappedFile file;
    QEN_TRY(file.map(fd));
    return verify(file.bytes(), signature, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    // A read may fill only part of the buffer, so just `n` bytes are hashed, and 0 marks the end.
    // An empty file leaves at the first read and is checked as the hash of no bytes.
    QEN_TRY_ASSIGN(const std::size_t n, read_some(fd, buffer.data(), buffer.size()));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), n);
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signature_over(hash.data(), hash.size(), signature, key);
}

}  // namespace qen::updates
