/*
 * Signs test packages with keys from the test support and puts the results through the parsers and
 * the verify calls of the updates code. Signed text becomes a Signature in signature_of, a key
 * becomes a PublicKey in public_key, and both then meet the package bytes in verify or verify_fd.
 * The two keys are made once for the suite and shared by its tests, so a test alters copies and
 * leaves the keys alone. The last test builds its texts by hand from fixed bytes, since parsing
 * needs no true signature.
 */
#include "updates/minisign.hpp"
#include "support/result_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/minisign_keys.hpp"
#include "support/open_fd.hpp"
#include "support/temp_dir.hpp"

namespace qen::updates {
namespace {

using test::base64;
using test::MinisignKey;

// The literal is split because a hex escape takes in every hex digit after it: in one piece,
// \x7fELF would read the E as part of the number. The length 19 is 1 byte for \x7f and 18 for the
// rest, newline included. With the filler the package has 70019 bytes, more than the 65536 the
// truncated copy below keeps.
const std::string k_package = std::string(
                                  "\x7f"
                                  "ELF a new program\n",
                                  19) +
                              std::string(70000, 'x');

class Minisign : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The pointers are null until then, so nothing
  // may read them while static objects are being set up.
  static void SetUpTestSuite() {
    key_ = new MinisignKey();
    other_ = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }
  // A failed parse is recorded with ADD_FAILURE and an empty key is returned, because the ASSERT
  // macros work only in functions that return void. The test runs on but already counts as failed.
  static PublicKey public_key(const MinisignKey& key) {
    auto parsed = parse_public_key_base64(key.public_key_base64());
    if (!parsed) ADD_FAILURE() << parsed.error_text();
    return parsed.value_or(PublicKey{});
  }
  // Wraps the signature file's text in Base64 first, so a signature made here passes through the
  // outer decoding as well as the line parser.
  static Signature signature_of(const std::string& text) {
    auto parsed = parse_signature_base64(base64(text));
    if (!parsed) ADD_FAILURE() << parsed.error_text() << "\n" << text;
    return parsed.value_or(Signature{});
  }
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
};

// 152 characters are 38 groups of four, which stand for 112 to 114 bytes of key file. The last two
// checks read the same key from both of its forms.
TEST_F(Minisign, TheBuiltInFormOfAKeyIs152Characters) {
  EXPECT_EQ(key_->public_key_base64().size(), 152u);
  EXPECT_TRUE(parse_public_key_base64(key_->public_key_base64()));
  EXPECT_TRUE(parse_public_key(key_->public_key_file()));
}

TEST_F(Minisign, BothFormsOfARealSignatureVerify) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const Signature signature = signature_of(key_->sign_bytes(k_package, legacy));
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trusted_comment, "a test release");
    const auto verified = verify(k_package, signature, public_key(*key_));
    EXPECT_TRUE(verified) << verified.error_text();
  }
}

TEST_F(Minisign, EveryChangeToThePackageOrTheSignatureFails) {
  const PublicKey key = public_key(*key_);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    // Stays const: the damaged signatures below are copies with one field altered, so an error
    // text can be traced to that field.
    const Signature good = signature_of(key_->sign_bytes(k_package, legacy));

    std::string flipped = k_package;
    // Index 35009 lies in the filler, so one 'x' (0x78) becomes 'y' (0x79) and the length stays
    // the same.
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_EQ(qen::test::error_text(verify(flipped, good, key)), "signature mismatch");
    EXPECT_EQ(qen::test::error_text(verify(k_package.substr(0, k_package.size() - 1), good, key)),
              "signature mismatch");
    EXPECT_EQ(qen::test::error_text(verify(k_package + "y", good, key)), "signature mismatch");

    Signature damaged = good;
    // In minisign the global signature covers the signature bytes as well as the trusted comment,
    // so this breaks both. The expected text shows that the package signature is judged first.
    damaged.signature[10] ^= 0x40;
    EXPECT_EQ(qen::test::error_text(verify(k_package, damaged, key)), "signature mismatch");

    Signature other_comment = good;
    // The package signature does not cover the comment and still holds, so only the second check
    // can fail.
    other_comment.trusted_comment = "a test release, re-dated";
    EXPECT_EQ(qen::test::error_text(verify(k_package, other_comment, key)),
              "trusted comment signature mismatch");

    Signature damaged_global = good;
    damaged_global.global_signature[0] ^= 0x01;
    EXPECT_EQ(qen::test::error_text(verify(k_package, damaged_global, key)),
              "trusted comment signature mismatch");

    // Another key's signature names another key id; the same id on another key still fails.
    EXPECT_EQ(
        qen::test::error_text(verify(k_package, signature_of(other_->sign_bytes(k_package, legacy)), key)),
        "wrong key id");
    Signature renamed = signature_of(other_->sign_bytes(k_package, legacy));
    // With the id taken over, the signature gets past the id comparison and has to fail on its
    // bytes.
    renamed.key_id = key.key_id;
    EXPECT_EQ(qen::test::error_text(verify(k_package, renamed, key)), "signature mismatch");
    Signature wrong_id = good;
    // The signature bytes are still right, so the refusal comes from the id alone.
    wrong_id.key_id[0] ^= 0x01;
    EXPECT_EQ(qen::test::error_text(verify(k_package, wrong_id, key)), "wrong key id");
  }
}

TEST_F(Minisign, VerifiesAFileFromItsDescriptor) {
  test::TempDir dir;
  dir.write("package", k_package);
  const PublicKey key = public_key(*key_);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    const Signature signature = signature_of(key_->sign(dir / "package", legacy));
    const files::Fd fd = test::open_read_only(dir / "package");
    ASSERT_GE(fd.get(), 0);
    ASSERT_TRUE(test::seek_to(fd.get(), 100));  // read from the start, wherever the offset was
    const auto verified = verify_fd(fd.get(), signature, key);
    EXPECT_TRUE(verified) << verified.error_text();

    // The 4483 bytes left out are all filler, so the mismatch comes from the missing tail and not
    // from a changed byte.
    dir.write("truncated", k_package.substr(0, 65536));
    const files::Fd truncated = test::open_read_only(dir / "truncated");
    EXPECT_EQ(qen::test::error_text(verify_fd(truncated.get(), signature, key)), "signature mismatch");
  }
  // An empty file signs and verifies like any other.
  dir.write("empty", "");
  for (bool legacy : {false, true}) {
    const files::Fd fd = test::open_read_only(dir / "empty");
    EXPECT_TRUE(verify_fd(fd.get(), signature_of(key_->sign(dir / "empty", legacy)), key));
  }
}

TEST_F(Minisign, UnreadableKeysAndSignaturesAreRefused) {
  const std::string key_file = key_->public_key_file();
  // 56 Base64 characters are 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  const std::string key_line = key_file.substr(key_file.find('\n') + 1, 56);
  const std::string sig = key_->sign_bytes(k_package);
  // Collects only lines that end in a newline; text after the last one would be left out.
  const auto sig_lines = [&] {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = sig.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(sig.substr(start, end - start));
    return lines;
  }();
  ASSERT_EQ(sig_lines.size(), 4u);

  // The short key keeps 52 characters, which is 39 bytes: valid Base64, but 3 bytes too few for a
  // key.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"empty", ""},
      {"not base64", "%%%%"},
      {"the key line alone", key_line},
      {"no comment prefix", "comment: x\n" + key_line + "\n"},
      {"a third line", key_file + "extra\n"},
      {"a short key", "untrusted comment: x\n" + key_line.substr(0, 52) + "\n"},
      {"a signature for a key", sig},
  };
  for (const auto& [what, text] : keys) {
    EXPECT_FALSE(parse_public_key(text)) << what;
    EXPECT_FALSE(parse_public_key_base64(base64(text))) << what;
  }
  EXPECT_FALSE(parse_public_key_base64(key_file)) << "the file's text where its Base64 belongs";
  EXPECT_FALSE(parse_public_key_base64(key_->public_key_base64() + "=")) << "trailing padding";
  EXPECT_FALSE(parse_public_key_base64(" " + key_->public_key_base64())) << "a blank";

  // "Ed" changed to "Ex" in the key line's decoded bytes.
  EXPECT_EQ(
      parse_public_key("untrusted comment: x\n" + base64("Ex" + std::string(40, 'k')) + "\n").error_text(),
      "unsupported key algorithm");

  const auto join = [](std::vector<std::string> lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  };
  // Each variant copies the good lines and spoils one of them, so the other three cannot be the
  // cause of a refusal.
  auto no_trusted = sig_lines;
  no_trusted[2] = "untrusted comment: x";
  auto short_global = sig_lines;
  // 84 of the 88 characters decode to 63 bytes, one short of a 64-byte signature.
  short_global[3] = short_global[3].substr(0, 84);
  auto other_algorithm = sig_lines;
  // 2 + 72 bytes is the full length of a signature line (2 + 8 + 64), so only the algorithm is
  // wrong.
  other_algorithm[1] = base64("EX" + std::string(72, 's'));
  const std::vector<std::pair<std::string, std::string>> signatures = {
      {"empty", ""},
      {"three lines", join({sig_lines[0], sig_lines[1], sig_lines[2]})},
      {"a fifth line", sig + "x\n"},
      {"no trusted comment prefix", join(no_trusted)},
      {"a short global signature", join(short_global)},
      {"a key file", key_file},
  };
  for (const auto& [what, text] : signatures) {
    EXPECT_FALSE(parse_signature(text)) << what;
    EXPECT_FALSE(parse_signature_base64(base64(text))) << what;
  }
  EXPECT_EQ(qen::test::error_text(parse_signature(join(other_algorithm))), "unsupported signature algorithm");
  EXPECT_FALSE(parse_signature_base64(sig)) << "the file's text where its Base64 belongs";
  // minisign's own files end every line with "\n"; a last line without one reads the same.
  EXPECT_TRUE(parse_signature(sig.substr(0, sig.size() - 1)));
}

// libsodium's decoder reads any byte from 0x80 to 0xFF as '/': an altered text must not pass for
// the text it decodes like. Keys and signatures of 0xFF bytes put '/' in every Base64, inner and
// outer ('?' is 0x3F, so "???" encodes as "Pz8/").
TEST(MinisignBase64, EveryByteOutsideTheAlphabetIsRefused) {
  const std::string id(8, 'i');
  const std::string key_file =
      "untrusted comment: ?????????\n" + base64("Ed" + id + std::string(32, '\xff')) + "\n";
  const std::string sig_file = "untrusted comment: ?????????\n" +
                               base64("ED" + id + std::string(64, '\xff')) +
                               "\ntrusted comment: ?????????\n" + base64(std::string(64, '\xff')) + "\n";
  // The unaltered texts must parse first, or the refusals below would prove nothing about the
  // altered byte.
  ASSERT_TRUE(parse_public_key(key_file));
  ASSERT_TRUE(parse_public_key_base64(base64(key_file)));
  ASSERT_TRUE(parse_signature(sig_file));
  ASSERT_TRUE(parse_signature_base64(base64(sig_file)));
  struct Case {
    const char* what;
    std::string text;
    // A plain function pointer is enough because the lambdas capture nothing; turning each result
    // into bool lets parsers with different result types share the table.
    bool (*accepts)(const std::string&);
  };
  const std::vector<Case> cases = {
      {"the key line", key_file, [](const std::string& t) { return bool(parse_public_key(t)); }},
      {"the key's outer Base64", base64(key_file),
       [](const std::string& t) { return bool(parse_public_key_base64(t)); }},
      {"the signature lines", sig_file, [](const std::string& t) { return bool(parse_signature(t)); }},
      {"the signature's outer Base64", base64(sig_file),
       [](const std::string& t) { return bool(parse_signature_base64(t)); }},
  };
  for (const auto& c : cases) {
    // The first '/' of a plain file lies in its second line, as the comment line has none. Without
    // the check, npos would be used as an index.
    const auto slash = c.text.find('/');
    ASSERT_NE(slash, std::string::npos) << c.what;
    // Both ends of the range and one byte from inside it.
    for (char odd : {'\x80', '\xc3', '\xff'}) {
      std::string altered = c.text;
      altered[slash] = odd;
      // A char may be signed, in which case '\x80' widens to 0xffffff80; the mask brings it back
      // to 128.
      EXPECT_FALSE(c.accepts(altered)) << c.what << " with byte " << (static_cast<unsigned>(odd) & 0xff);
    }
  }
}

}  // namespace
}  // namespace qen::updates
