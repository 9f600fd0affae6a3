#pragma once
// The update feed's release manifest:
//   {"version": "1.0.1", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of a .minisig>"}}}

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updates/semver.hpp"

namespace qen::updates {

// The key of this build's entry in `platforms`.
#if defined(_WIN32) && defined(__x86_64__)
inline constexpr std::string_view k_platform_target = "windows-x86_64";
#elif defined(__x86_64__)
inline constexpr std::string_view k_platform_target = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view k_platform_target = "linux-aarch64";
#else
#error "no update target is known for this architecture"
#endif

struct Release {
  std::string version;  // as the manifest writes it
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

struct Package {
  std::string url;
  std::string signature;  // the Base64 text of the minisign signature file
};

struct Manifest {
  Release release;
  std::optional<Package> package;  // none when the manifest has no entry for `target`
};

// Reads a manifest for `target`. Fails on text that is not strict JSON, a version that is not a
// semantic version, and members of the wrong type (the target's entry included); entries of other
// targets are not looked into.
Result<Manifest> parse_manifest(std::string_view text, std::string_view target = k_platform_target);

}  // namespace qen::updates
