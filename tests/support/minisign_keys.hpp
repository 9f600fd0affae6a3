#pragma once
// Test key pairs and signatures in minisign's formats, made at test time in a folder of the test's
// own (the secret key never leaves it): by the real `minisign` command where it runs, in process
// with libsodium on Windows.

#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace qen::test {

std::string base64(std::string_view bytes);

class MinisignKey {
 public:
  MinisignKey();  // a new key pair without a password; throws when minisign fails
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  std::string public_key_file() const;                                         // the key file's text
  std::string public_key_base64() const { return base64(public_key_file()); }  // the built-in form
  std::filesystem::path secret_key_path() const { return dir_ / "key"; }

  // The text of the .minisig file for `file` (prehashed unless `legacy`).
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "a test release") const;
  std::string sign_bytes(std::string_view bytes, bool legacy = false) const;

 private:
  TempDir dir_;
};

}  // namespace qen::test
