/*
 * Works on lists of language names and keeps no state. Locale names go through tag_from one by one
 * and come out as tags such as "de-AT"; spelling_dictionaries turns tags back to the underscore
 * form to compare them with the installed names. Both list results follow the order of their input
 * and hold no duplicates, so the user's first preference stays first.
 */
#include "platform/languages.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/text.hpp"

namespace qen::platform {

bool prefers_german(const std::vector<std::string>& languages) {
  if (languages.empty()) return false;
  const std::string& first = languages.front();
  return first.size() >= 2 && text::ascii_lower(first[0]) == 'd' && text::ascii_lower(first[1]) == 'e';
}

namespace {

// std::all_of is true for an empty range, so empty text is refused separately.
bool all_of(std::string_view text, bool (*accept)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}

std::optional<std::string> tag_from(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find_first_of(".@"));
  // Tested after the cut, so "C.UTF-8" counts too, and before the length check, which would refuse
  // the single letter "C".
  if (name == "C" || name == "POSIX") return "en-US";
  const auto underscore = name.find('_');
  const std::string_view language = name.substr(0, underscore);
  if (language.size() < 2 || language.size() > 8 || !all_of(language, text::is_ascii_alpha))
    return std::nullopt;
  std::string tag;
  for (char c : language) tag += text::ascii_lower(c);
  if (underscore != std::string_view::npos) {
    const std::string_view territory = name.substr(underscore + 1);
    // Two letters or three digits: "es_419" becomes "es-419". A name with a bad territory, such as
    // "de_", is dropped whole rather than shortened to its language.
    const bool valid = (territory.size() == 2 && all_of(territory, text::is_ascii_alpha)) ||
                       (territory.size() == 3 && all_of(territory, text::is_ascii_digit));
    if (!valid) return std::nullopt;
    tag += '-';
    for (char c : territory) tag += text::ascii_upper(c);
  }
  return tag;
}

}  // namespace

std::vector<std::string> language_tags_from(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const auto& name : locale_names) {
    auto tag = tag_from(name);
    // Compared in finished form: "de_DE.UTF-8" and "de_DE@euro" both give "de-DE", and only the
    // first is kept.
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
  }
  return tags;
}

}  // namespace qen::platform

namespace qen::platform {

std::vector<std::string> spelling_dictionaries(const std::vector<std::string>& tags,
                                               const std::vector<std::string>& installed) {
  std::vector<std::string> chosen;
  auto add = [&](const std::string& name) {
    if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) chosen.push_back(name);
  };
  auto has = [&](const std::string& name) {
    return std::find(installed.begin(), installed.end(), name) != installed.end();
  };
  for (const auto& tag : tags) {
    std::string name = tag;
    std::replace(name.begin(), name.end(), '-', '_');
    const std::string language = name.substr(0, name.find('_'));
    if (has(name)) {
      add(name);
      continue;
    }
    // Another country's dictionary of the same language is better than none: de-AT spells as
    // de_DE does, apart from a handful of words. The language's own country first (de_DE, fr_FR),
    // else the first by name, so the choice never depends on the order of a folder.
    std::string home = language + "_";
    // "de" gives "de_DE", but "en" gives "en_EN"; when that is not installed, the sorted search
    // below picks "en_AU" before "en_US".
    for (char c : language) home += text::ascii_upper(c);
    if (has(language) || has(home)) {
      add(has(language) ? language : home);
      continue;
    }
    std::vector<std::string> sorted = installed;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& candidate : sorted) {
      // The size check keeps the index in range, and the '_' stops a longer language code with the
      // same first letters from matching.
      if (candidate.size() > language.size() && candidate.starts_with(language) &&
          candidate[language.size()] == '_') {
        add(candidate);
        break;
      }
    }
  }
  return chosen;
}

}  // namespace qen::platform
