#pragma once
// The one list of link schemes the program hands to the system. Any other scheme could start
// another program through its handler, or open a local file, so each policy that passes links on
// picks from these kinds and refuses the rest.

#include <string_view>

namespace qen::links {

enum class LinkScheme { web, mail, telephone, other };

// By the scheme as the URL parser gives it (lower case, without ':').
constexpr LinkScheme link_scheme(std::string_view scheme) {
  if (scheme == "http" || scheme == "https") return LinkScheme::web;
  if (scheme == "mailto") return LinkScheme::mail;
  if (scheme == "tel") return LinkScheme::telephone;
  return LinkScheme::other;
}

}  // namespace qen::links
