// A stand-in for Windows' icu.dll, for Wine and older Windows that have none: the bundled ICU's
// three functions exported under the names without version suffix that the system library uses,
// so the loader and its hand-made declarations are tested against a real ICU.

#include <unicode/uidna.h>

namespace {

// Taken while the header's names still carry the version suffix.
auto* const bundled_open = &uidna_openUTS46;
auto* const bundled_close = &uidna_close;
auto* const bundled_name_to_ascii = &uidna_nameToASCII_UTF8;

}  // namespace

#undef uidna_openUTS46
#undef uidna_close
#undef uidna_nameToASCII_UTF8

extern "C" {

__declspec(dllexport) UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* status) {
  return bundled_open(options, status);
}

__declspec(dllexport) void uidna_close(UIDNA* idna) { bundled_close(idna); }

__declspec(dllexport) int32_t
    uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity,
                           UIDNAInfo* info, UErrorCode* status) {
  return bundled_name_to_ascii(idna, name, length, dest, capacity, info, status);
}

}  // extern "C"
