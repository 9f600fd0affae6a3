/*
 * Checks the UTF-8, white-space and ASCII-case helpers against tables of inputs with known
 * answers. Validity and trimming run as parameterized suites, one test per row, while the
 * white-space set is compared over the whole range of code points. The encoder's output is also
 * fed to the validator, so the two have to agree.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace qen::text {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
};

// GoogleTest prints the parameter of a failing row through this operator. PrintToString escapes
// bytes that could not be read in the output, which matters for the broken sequences.
std::ostream& operator<<(std::ostream& os, const Utf8Case& c) {
  return os << testing::PrintToString(c.bytes);
}

class IsValidUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(IsValidUtf8, JudgesEachSequence) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The valid rows sit at the edges of what is allowed: \xED\x9F\xBF is U+D7FF, the last code point
// before the surrogates, and \xEE\x80\x80 is U+E000, the first after them. The string with a zero
// byte is given its length of 3, as it would otherwise end after "a".
INSTANTIATE_TEST_SUITE_P(
    Text, IsValidUtf8,
    testing::Values(Utf8Case{"", true}, Utf8Case{std::string("a\0b", 3), true}, Utf8Case{"\xC2\x80", true},
                    Utf8Case{"\xDF\xBF", true}, Utf8Case{"\xE0\xA0\x80", true},
                    Utf8Case{"\xED\x9F\xBF", true}, Utf8Case{"\xEE\x80\x80", true},
                    Utf8Case{"\xF0\x90\x80\x80", true}, Utf8Case{"\xF4\x8F\xBF\xBF", true},
                    // overlong forms
                    Utf8Case{"\xC0\xAF", false}, Utf8Case{"\xC1\xBF", false}, Utf8Case{"\xE0\x9F\xBF", false},
                    Utf8Case{"\xF0\x8F\xBF\xBF", false},
                    // surrogates and code points above U+10FFFF
                    Utf8Case{"\xED\xA0\x80", false}, Utf8Case{"\xED\xBF\xBF", false},
                    Utf8Case{"\xF4\x90\x80\x80", false}, Utf8Case{"\xF5\x80\x80\x80", false},
                    // stray, truncated and broken sequences
                    Utf8Case{"\x80", false}, Utf8Case{"\xFF", false}, Utf8Case{"a\xC3", false},
                    Utf8Case{"\xE2\x82", false}, Utf8Case{"\xE2\x82\x41", false},
                    Utf8Case{"\xF0\x9F\x98", false}, Utf8Case{"\xF0\x9F\x98\xC0", false}));

TEST(IsWhiteSpace, IsExactlyTheWhiteSpaceSet) {
  // Kept in ascending order, because the loop below collects its finds in that order and the two
  // strings are compared whole.
  std::u32string expected =
      U"\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
      U"\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
  std::u32string found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found += c;
  }
  EXPECT_EQ(found, expected);
}

struct TrimCase {
  std::string input;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const TrimCase& c) {
  return os << testing::PrintToString(c.input);
}

class TrimWhiteSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesOnlyTheEnds) {
  EXPECT_EQ(trim_white_space(GetParam().input), GetParam().expected);
}

// In the row with \xC2 and \x85 apart, the two bytes would together be U+0085, which is white
// space. Apart they are broken bytes, so only the spaces outside them go.
INSTANTIATE_TEST_SUITE_P(
    Text, TrimWhiteSpace,
    testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\v\f\r", ""}, TrimCase{"  a b  ", "a b"},
                    TrimCase{"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},
                    TrimCase{"\xE2\x80\x80\xE2\x80\x8A"
                             "x\xE2\x80\xA8\xE2\x80\xA9",
                             "x"},
                    TrimCase{"\xE2\x80\xAF\xE2\x81\x9F"
                             "x\xE3\x80\x80",
                             "x"},
                    // neighbours of the set are not white space: U+200B, U+FEFF, U+180E, U+001F
                    TrimCase{"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
                    TrimCase{"\xE1\xA0\x8E"
                             "x\x1F",
                             "\xE1\xA0\x8E"
                             "x\x1F"},
                    // broken bytes stop the trimming but survive it
                    TrimCase{" \xC2 x \x85 ", "\xC2 x \x85"}, TrimCase{"\xE2\x80 ", "\xE2\x80"}));

TEST(AppendUtf8, EncodesEachLengthAtItsBoundaries) {
  // Pairs the last code point of one length with the first of the next: 0x7F takes one byte and
  // 0x80 two, 0x7FF two and 0x800 three.
  const std::pair<char32_t, std::string> cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : cases) {
    // Starts with some text, to show that the encoder appends and does not overwrite.
    std::string out = "a";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "a" + bytes) << std::hex << static_cast<unsigned>(code_point);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

// Only A-Z and a-z change case, whatever the locale: a UTF-8 byte never does, so "\xc3\x84" (Ä) is
// never "\xe3\xa4" and never equal to "\xc3\xa4" (ä).
TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("LLVMpipe 15.0 [X]@\xc3\x84"), "llvmpipe 15.0 [x]@\xc3\x84");
  // '{' directly follows 'z' and '@' directly precedes 'A', so a range that is one too wide shows
  // here.
  EXPECT_EQ(ascii_upper('z'), 'Z');
  EXPECT_EQ(ascii_upper('{'), '{');
  EXPECT_EQ(ascii_lower('@'), '@');
  // '[' and '{' differ by 0x20, just as 'A' and 'a' do, and so do the bytes \x84 and \xa4. A
  // comparison that merely ignored that bit would call them equal.
  const std::tuple<std::string_view, std::string_view, bool> pairs[] = {
      {"PDF", "pdf", true},   {"Con", "cOn", true}, {"", "", true},
      {"pdf", "pdfx", false}, {"[", "{", false},    {"\xc3\x84", "\xc3\xa4", false},
  };
  for (const auto& [a, b, equal] : pairs) EXPECT_EQ(equals_ignoring_ascii_case(a, b), equal) << a << " " << b;
}

}  // namespace
}  // namespace qen::text
