// The release manifest reader must never crash, and what it reads must hold together: a version
// it accepts is a semantic version equal to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = qen::updates::parse_manifest(text);
  if (!manifest) return 0;
  auto again = qen::updates::parse_semver(manifest->release.version);
  if (!again || qen::updates::precedence(*again, manifest->release.semver) != 0) std::abort();
  return 0;
}
