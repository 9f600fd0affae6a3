/*
 * Parses an address, judges its scheme and only then passes it to the link opener. The `open_url`
 * command, granted to server pages, turns the outcome into its reply, while the main view's clicks
 * and menu call the function directly and drop the outcome.
 */
#include "links/links.hpp"

#include "links/link_schemes.hpp"
#include "url/url.hpp"

namespace qen::links {

using platform::CommandCall;
using platform::GrantedTo;
using platform::Toolkit;

Status open_url(platform::LinkOpener& links, std::string_view url) {
  auto parsed = url::Url::parse(url);
  if (!parsed) return fail("invalid url", ErrorKind::invalid_url);
  const LinkScheme kind = link_scheme(parsed->scheme());
  // Telephone links count as refused here, although a new-window request passes them on.
  if (kind != LinkScheme::web && kind != LinkScheme::mail)
    return fail("only web and mail links", ErrorKind::unsupported_url);
  // The serialization, not the page's text, so the handler gets exactly what was judged.
  return links.open_uri(parsed->href());
}

platform::CommandDeclarations Links::commands() {
  return {
      {.name = "open_url",
       .args = {{.key = "url", .type = platform::ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand([](Toolkit& t, const CommandCall& c) {
         return platform::null_or_error(open_url(t, platform::string_arg(c, "url")));
       })},
  };
}

}  // namespace qen::links
