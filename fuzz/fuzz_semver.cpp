// Version precedence must be a total order: up to three versions, one per line of the input, are
// compared every way; reflexive, antisymmetric and transitive, and parsing never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "updates/semver.hpp"

using qen::updates::precedence;
using qen::updates::SemVer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<SemVer> versions;
  while (versions.size() < 3) {
    const auto end = text.find('\n');
    if (auto v = qen::updates::parse_semver(text.substr(0, end))) versions.push_back(std::move(*v));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (const auto& a : versions) {
    if (precedence(a, a) != 0) std::abort();
    for (const auto& b : versions) {
      if ((precedence(a, b) < 0) != (precedence(b, a) > 0)) std::abort();
      if ((precedence(a, b) == 0) != (precedence(b, a) == 0)) std::abort();
      for (const auto& c : versions) {
        if (precedence(a, b) <= 0 && precedence(b, c) <= 0 && precedence(a, c) > 0) std::abort();
        if (precedence(a, b) == 0 && precedence(b, c) == 0 && precedence(a, c) != 0) std::abort();
      }
    }
  }
  return 0;
}
