// Domain to ASCII on ICU's UTS #46 implementation: the bundled ICU here, the system's icu.dll where
// the Windows half finds it; both through one conversion loop.

#include <unicode/uidna.h>

#include <cstddef>

#include "url/icu_declarations.hpp"
#include "url/idna_shared.hpp"
#include "url/internal.hpp"

namespace qen::url::detail {

// The hand-made declarations must say what ICU says.
static_assert(icu::k_zero_error == U_ZERO_ERROR && icu::k_buffer_overflow_error == U_BUFFER_OVERFLOW_ERROR);
// The Windows half hands an IdnaInfo straight to a function taken from a library, which fills it
// as a UIDNAInfo. A shifted `errors` or `size` would be read or written at the wrong place, so the
// layout is compared as well as the constants.
static_assert(sizeof(icu::IdnaInfo) == sizeof(UIDNAInfo) &&
              offsetof(icu::IdnaInfo, errors) == offsetof(UIDNAInfo, errors) &&
              offsetof(icu::IdnaInfo, size) == offsetof(UIDNAInfo, size));
static_assert(icu::k_uts46_options == (UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE));
// A bit missing from this mask would reject domains the non-strict rules accept; an extra one
// would let a real mapping error through.
static_assert(icu::k_ignored_errors ==
              (UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
               UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4));
// An ErrorCode* is passed to library functions that write a UErrorCode through it, so both must
// have the same width.
static_assert(sizeof(UErrorCode) == sizeof(icu::ErrorCode));

bool idna_to_ascii_with(const IdnaFunctions& icu_functions, std::string_view domain, std::string& out) {
  // The limit keeps size * 2 + 64 within int32_t, the type ICU takes for lengths and capacity.
  if (icu_functions.idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
  // A first guess meant to fit most results in one call; a longer one costs a second call.
  out.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset for each attempt, because ICU functions return at once when the status they are given
    // already holds a failure.
    icu::ErrorCode status = icu::k_zero_error;
    icu::IdnaInfo info{};
    // ICU requires the caller to state the struct's size before the call.
    info.size = sizeof info;
    const std::int32_t length = icu_functions.name_to_ascii(
        icu_functions.idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
        static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == icu::k_buffer_overflow_error && attempt == 0) {
      // On overflow ICU returns the length it needs; the extra byte leaves room for the
      // terminating NUL. A second overflow counts as a failure below.
      out.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    // On failure `out` may hold leftover bytes, so callers must look at the result first.
    if (icu::failed(status) || (info.errors & ~icu::k_ignored_errors) != 0) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

namespace {

// The bundled ICU's functions in the declared forms; its names carry the version suffix.
icu::Idna* bundled_open(std::uint32_t options, icu::ErrorCode* status) {
  UErrorCode code = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(options, &code);
  *status = code;
  // icu::Idna is never defined, only carried as a pointer and cast back before ICU sees it.
  return reinterpret_cast<icu::Idna*>(idna);
}

std::int32_t bundled_name_to_ascii(const icu::Idna* idna, const char* name, std::int32_t length, char* dest,
                                   std::int32_t capacity, icu::IdnaInfo* info, icu::ErrorCode* status) {
  UErrorCode code = static_cast<UErrorCode>(*status);
  UIDNAInfo bundled_info = UIDNA_INFO_INITIALIZER;
  const std::int32_t written = uidna_nameToASCII_UTF8(reinterpret_cast<const UIDNA*>(idna), name, length,
                                                      dest, capacity, &bundled_info, &code);
  // ICU filled its own struct, so the results are copied over by field.
  info->errors = bundled_info.errors;
  info->is_transitional_different = bundled_info.isTransitionalDifferent;
  *status = code;
  return written;
}

}  // namespace

const IdnaFunctions& bundled_idna() {
  // Initialized once even when threads race. A failed opening is kept too: `idna` stays nullptr
  // and later conversions return false without a retry.
  static const IdnaFunctions functions = [] {
    IdnaFunctions f;
    icu::ErrorCode status = icu::k_zero_error;
    icu::Idna* idna = bundled_open(icu::k_uts46_options, &status);
    f.idna = icu::failed(status) ? nullptr : idna;
    f.name_to_ascii = bundled_name_to_ascii;
    return f;
  }();
  return functions;
}

bool idna_to_ascii_bundled(std::string_view domain, std::string& out) {
  return idna_to_ascii_with(bundled_idna(), domain, out);
}

}  // namespace qen::url::detail
