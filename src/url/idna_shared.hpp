#pragma once
// What the system halves of domain to ASCII share: an opened UTS #46 instance with its conversion
// function, from the bundled ICU or the system's, and the one loop that uses it.

#include <string>
#include <string_view>

#include "url/icu_declarations.hpp"

namespace qen::url::detail {

struct IdnaFunctions {
  const icu::Idna* idna = nullptr;  // nullptr: the instance could not be opened
  icu::NameToAsciiUtf8 name_to_ascii = nullptr;
};

// Domain to ASCII through `functions` (see idna_to_ascii).
bool idna_to_ascii_with(const IdnaFunctions& functions, std::string_view domain, std::string& out);

// The bundled ICU's instance, opened once and kept for the process.
const IdnaFunctions& bundled_idna();
bool idna_to_ascii_bundled(std::string_view domain, std::string& out);

}  // namespace qen::url::detail
