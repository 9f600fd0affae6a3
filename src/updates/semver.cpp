/*
 * Turns version text into a SemVer and ranks two of them. The parser cuts the text from the back,
 * first the build, then the pre-release, then the three numbers, and sends each piece through the
 * same splitter. The ranking leans on what the parser has ensured: numbers are non-empty digit
 * runs without leading zeros, and no identifier is empty.
 */
#include "updates/semver.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace qen::updates {

namespace {

bool is_identifier_char(char c) { return text::is_ascii_alphanumeric(c) || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), text::is_ascii_digit); }

bool is_numeric_identifier(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

// Splits at `separator`; every part must be a non-empty run of identifier characters.
std::optional<std::vector<std::string>> identifiers(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const auto end = text.find(separator);
    // Without a further separator `end` is npos and the rest is taken. A trailing separator leaves
    // an empty part for the next round, so "1.2." is refused.
    const std::string_view part = text.substr(0, end);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Numbers without leading zeros compare by length first, then digit by digit.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // "10" beats "9" here because 2 digits are more than 1; plain text order would say the opposite.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numbers(a, b);
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build goes first because it may hold dashes: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), '.')) return std::nullopt;
    version.build = std::string(text.substr(plus + 1));
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), '.');
    if (!pre) return std::nullopt;
    // Only the pre-release refuses leading zeros: "1.0.0-01" fails, while "1.0.0+01" passes.
    for (const auto& id : *pre)
      if (all_digits(id) && !is_numeric_identifier(id)) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = identifiers(text, '.');
  if (!core || core->size() != 3) return std::nullopt;
  for (const auto& number : *core)
    if (!is_numeric_identifier(number)) return std::nullopt;
  version.major = (*core)[0];
  version.minor = (*core)[1];
  version.patch = (*core)[2];
  return version;
}

std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
  if (auto c = compare_numbers(a.major, b.major); c != 0) return c;
  if (auto c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A release (no pre-release) ranks above every pre-release of its numbers.
  const bool a_release = a.pre_release.empty();
  const bool b_release = b.pre_release.empty();
  // false orders before true, so the side with a pre-release is less, and two releases are equal.
  if (a_release || b_release) return a_release <=> b_release;
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // With all shared identifiers equal the longer list wins: "alpha" (1) is below "alpha.1" (2).
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace qen::updates
