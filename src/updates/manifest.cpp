/*
 * Turns the feed's JSON text into a release and, where there is one, the package for a single
 * target. The release members are read first, so a bad version fails even when no package is on
 * offer. A missing `platforms` or target entry is no error: it gives a manifest without a package.
 */
#include "updates/manifest.hpp"

#include "base/json.hpp"

namespace qen::updates {

namespace {

// A member left out and one set to null read alike.
Result<std::optional<std::string>> optional_string(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("invalid ") + name);
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const Json& object, const char* name) {
  QEN_TRY_ASSIGN(auto value, optional_string(object, name));
  // Null counts as missing here too: a null version gives "no version", a numeric one "invalid
  // version".
  if (!value) return fail(std::string("no ") + name);
  return std::move(*value);
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view target) {
  QEN_TRY_ASSIGN(const Json root, json::parse_strict(text));
  if (!root.is_object()) return fail("invalid manifest");
  Manifest manifest;
  QEN_TRY_ASSIGN(manifest.release.version, required_string(root, "version"));
  auto semver = parse_semver(manifest.release.version);
  if (!semver) return fail("invalid version");
  manifest.release.semver = std::move(*semver);
  QEN_TRY_ASSIGN(manifest.release.notes, optional_string(root, "notes"));
  QEN_TRY_ASSIGN(manifest.release.pub_date, optional_string(root, "pub_date"));

  const auto platforms = root.find("platforms");
  if (platforms == root.end()) return manifest;
  if (!platforms->is_object()) return fail("invalid platforms");
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) return manifest;
  if (!entry->is_object()) return fail("invalid platform entry");
  // Once the entry exists, both members are required: a null url is a failure, not a manifest
  // without a package.
  Package package;
  QEN_TRY_ASSIGN(package.url, required_string(*entry, "url"));
  QEN_TRY_ASSIGN(package.signature, required_string(*entry, "signature"));
  manifest.package = std::move(package);
  return manifest;
}

}  // namespace qen::updates
