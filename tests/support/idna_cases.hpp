#pragma once
// Domains (non-ASCII, valid UTF-8, as the host parser hands them over) and what UTS #46 with the URL
// standard's non-strict options makes of them, for every implementation the build can take.

namespace qen::test {

struct IdnaCase {
  const char* domain;
  const char* ascii;  // nullptr: failure
};

inline constexpr IdnaCase k_idna_cases[] = {
    {"faß.example", "xn--fa-hia.example"},  // nontransitional: ß stays (transitional gives fass)
    {"☕.example", "xn--53h.example"},
    {"ÖBB.at", "xn--bb-eka.at"},
    {"ｅｘａｍｐｌｅ。com", "example.com"},  // full-width letters, ideographic full stop
    {"ex\xC2\xAD"
     "ample.com",
     "example.com"},  // soft hyphen maps to nothing
    {"a\xE2\x80\x8D"
     "b.com",
     nullptr},  // ZWJ outside a joining context: CheckJoiners
    {"a\xEF\xBF\xBD"
     "b",
     nullptr},                    // U+FFFD is disallowed
    {"a.\xD7\x90", "a.xn--4db"},  // bidi rule
    {"\xD7\x90\xD7\x91", "xn--4dbc"},
    {"a\xD7\x90", nullptr},
    {"1.\xD7\x90", nullptr},
    {"\xD7\x90"
     "1a.com",
     nullptr},
    {"ö-.com", "xn----0ga.com"},  // CheckHyphens false
    {"ö..b", "xn--nda..b"},       // an empty label is not checked
    {"ö.xn--a.com", nullptr},     // a broken punycode label
    {"a\xEF\xBC\x8F"
     "b",
     "a/b"},  // full-width solidus maps to '/', which the host parser then refuses
    {"\xC3\xB6"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.de",
     "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-ilh.de"},  // VerifyDnsLength
                                                                                                 // false
};

}  // namespace qen::test
