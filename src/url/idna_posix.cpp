/*
 * Sends domain to ASCII straight to the bundled ICU's conversion.
 */
#include "url/idna_shared.hpp"
#include "url/internal.hpp"

namespace qen::url::detail {

bool idna_to_ascii(std::string_view domain, std::string& out) { return idna_to_ascii_bundled(domain, out); }

}  // namespace qen::url::detail
