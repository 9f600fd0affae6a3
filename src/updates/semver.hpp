#pragma once
// Versions of the program as Semantic Versioning 2.0.0 writes them, ordered by its precedence.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen::updates {

struct SemVer {
  // The numbers stay text (digits, no leading zero), so no size overflows a machine integer.
  std::string major, minor, patch;
  std::vector<std::string> pre_release;  // empty for a release
  std::string build;                     // build metadata, kept but never compared
};

// The version written exactly as the standard allows: "1.0.0", "1.0.0-rc.1+build.5"; no "v", no
// blanks, no leading zeros in numbers. Anything else is no version.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers numerically, a pre-release below its release, pre-release identifiers one by
// one (numeric below alphanumeric, numeric by value, others by ASCII order, more of them higher
// when all before are equal); build metadata is ignored.
std::strong_ordering precedence(const SemVer& a, const SemVer& b);

}  // namespace qen::updates
