// Keys and signatures made in this process with libsodium, in minisign's file formats: Windows
// (and Wine) has no minisign program to run, and its Ed25519 signatures are libsodium's own. The
// Linux build checks the same verifier against the real program, so both readings of the format
// are held to the tool that signs releases.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/minisign_keys.hpp"

namespace qen::test {

namespace {

constexpr std::size_t k_key_id = 8;

std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  char two[3];
  // minisign shows the key id as one number, its bytes stored least significant first.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(*it));
    out += two;
  }
  return out;
}

std::string signed_by(std::string_view message, std::string_view secret_key) {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(secret_key.data()));
  return bytes_of(signature.data(), signature.size());
}

}  // namespace

MinisignKey::MinisignKey() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::array<unsigned char, k_key_id> key_id{};
  crypto_sign_keypair(public_key.data(), secret_key.data());
  randombytes_buf(key_id.data(), key_id.size());
  const std::string id = bytes_of(key_id.data(), key_id.size());
  dir_.write("key.pub", "untrusted comment: minisign public key " + hex_of(id) + "\n" +
                            base64("Ed" + id + bytes_of(public_key.data(), public_key.size())) + "\n");
  // This file is the test's own: the key id, then libsodium's secret key, unencrypted.
  dir_.write("key", id + bytes_of(secret_key.data(), secret_key.size()));
  sodium_memzero(secret_key.data(), secret_key.size());
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
  const std::string key = dir_.read("key");
  if (key.size() != k_key_id + crypto_sign_SECRETKEYBYTES) throw std::runtime_error("no secret key");
  const std::string id = key.substr(0, k_key_id);
  const std::string secret = key.substr(k_key_id);
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot read the file to sign");
  std::string message;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    message.append(buffer, static_cast<std::size_t>(in.gcount()));
  if (!legacy) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    message = bytes_of(hash.data(), hash.size());
  }
  const std::string signature = signed_by(message, secret);
  const std::string global = signed_by(signature + trusted_comment, secret);
  return "untrusted comment: signature from minisign secret key\n" +
         base64(std::string(legacy ? "Ed" : "ED") + id + signature) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n";
}

}  // namespace qen::test
