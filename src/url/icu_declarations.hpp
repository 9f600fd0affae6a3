#pragma once
// The few ICU functions and values the UTS #46 conversion needs, declared by hand from Microsoft's
// documentation of the system's icu.dll (Windows 10 1903 and later), whose functions carry no
// version suffix and are loaded at run time. idna.cpp checks every value here against the bundled
// ICU's own header at compile time.

#include <cstdint>

namespace qen::url::detail::icu {

using ErrorCode = int;  // UErrorCode: an enum; U_ZERO_ERROR and warnings <= 0, failures > 0
inline constexpr ErrorCode k_zero_error = 0;
inline constexpr ErrorCode k_buffer_overflow_error = 15;
inline bool failed(ErrorCode code) { return code > k_zero_error; }

struct IdnaInfo {  // UIDNAInfo
  std::int16_t size;
  std::int8_t is_transitional_different;  // UBool
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};

// uidna_openUTS46 options.
inline constexpr std::uint32_t k_check_bidi = 4;
inline constexpr std::uint32_t k_check_contextj = 8;
inline constexpr std::uint32_t k_nontransitional_to_ascii = 0x10;
inline constexpr std::uint32_t k_nontransitional_to_unicode = 0x20;

// UIDNAInfo.errors bits.
inline constexpr std::uint32_t k_error_empty_label = 1;
inline constexpr std::uint32_t k_error_label_too_long = 2;
inline constexpr std::uint32_t k_error_domain_name_too_long = 4;
inline constexpr std::uint32_t k_error_leading_hyphen = 8;
inline constexpr std::uint32_t k_error_trailing_hyphen = 0x10;
inline constexpr std::uint32_t k_error_hyphen_3_4 = 0x20;

struct Idna;  // UIDNA, opaque
using OpenUts46 = Idna* (*)(std::uint32_t options, ErrorCode* status);
using Close = void (*)(Idna* idna);
using NameToAsciiUtf8 = std::int32_t (*)(const Idna* idna, const char* name, std::int32_t length, char* dest,
                                         std::int32_t capacity, IdnaInfo* info, ErrorCode* status);

// Nontransitional processing with the bidi and joiner checks; no STD3 rules.
inline constexpr std::uint32_t k_uts46_options =
    k_check_bidi | k_check_contextj | k_nontransitional_to_ascii | k_nontransitional_to_unicode;
// ICU has no switch for CheckHyphens or VerifyDnsLength: it always reports those errors, and the
// standard's non-strict domain parsing ignores them.
inline constexpr std::uint32_t k_ignored_errors = k_error_empty_label | k_error_label_too_long |
                                                  k_error_domain_name_too_long | k_error_leading_hyphen |
                                                  k_error_trailing_hyphen | k_error_hyphen_3_4;

}  // namespace qen::url::detail::icu
