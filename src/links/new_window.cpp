#include "links/new_window.hpp"

#include "links/link_schemes.hpp"
#include "url/url.hpp"

namespace qen::links {

namespace {

// Every kind of link a script's window.open may hand over.
bool is_handed_over_scheme(std::string_view scheme) { return link_scheme(scheme) != LinkScheme::other; }

}  // namespace

void open_new_window_request(platform::LinkOpener& links, const std::string& url) {
  auto parsed = url::Url::parse(url);
  if (!parsed || !is_handed_over_scheme(parsed->scheme())) return;
  // The serialised form, not the page's text, so the handler sees what was judged.
  (void)links.open_uri(parsed->href());
}

platform::NewWindowHandler new_window_policy(platform::LinkOpener& links) {
  return [&links](const std::string& url) { open_new_window_request(links, url); };
}

}  // namespace qen::links
