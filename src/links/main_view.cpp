/*
 * Sorts links by origin: those of the current server, the built-in pages or the page they sit on
 * stay in the view, and the others go to the link opener through open_url. The click policy and
 * the context menu both ask link_click_target where a link belongs. Both call `server_origin` anew
 * each time, so a change of server takes effect without rebuilding them. The window title compares
 * the same two origins to decide whether to name the site shown.
 */
#include "links/main_view.hpp"

#include "links/link_schemes.hpp"
#include "links/links.hpp"
#include "url/url.hpp"

namespace qen::links {

namespace {

bool is_origin(const std::optional<std::string>& origin, std::string_view expected) {
  return origin && *origin == expected;
}

}  // namespace

LinkClickTarget link_click_target(std::string_view target, std::string_view from,
                                  std::string_view server_origin, std::string_view builtin_origin) {
  auto clicked = url::Url::parse(target);
  if (!clicked) return LinkClickTarget::view;
  // Opaque origins (mailto:, data:, file:) are no site of ours either.
  const auto origin = clicked->tuple_origin();
  if (is_origin(origin, server_origin) || is_origin(origin, builtin_origin)) return LinkClickTarget::view;
  // `origin` must be set here: two missing origins compare equal, so without that test a mailto
  // link on a data: page would count as the page's own site and stay in the view.
  if (auto page = url::Url::parse(from); page && origin && page->tuple_origin() == origin) {
    return LinkClickTarget::view;
  }
  return LinkClickTarget::outside;
}

platform::LinkClickPolicy main_view_link_clicks(platform::LinkOpener& links,
                                                std::function<std::string()> server_origin,
                                                std::string builtin_origin) {
  // `links` is held by reference, so the opener must outlive the returned policy.
  return [&links, server_origin = std::move(server_origin),
          builtin_origin = std::move(builtin_origin)](const platform::LinkClick& click) {
    if (link_click_target(click.url, click.from, server_origin(), builtin_origin) == LinkClickTarget::view) {
      return false;
    }
    (void)open_url(links, click.url);
    // True even when open_url refused: a tel link opens nowhere, and the view still stays where it
    // is.
    return true;
  };
}

platform::LinkMenuOffer link_menu_offer(const platform::LinkClick& link, std::string_view server_origin,
                                        std::string_view builtin_origin) {
  platform::LinkMenuOffer offer;
  auto parsed = url::Url::parse(link.url);
  // An address that does not parse leaves the offer at its defaults, although link_click_target
  // would answer view for it.
  if (!parsed) return offer;
  const LinkScheme kind = link_scheme(parsed->scheme());
  offer.open_in_view =
      link_click_target(link.url, link.from, server_origin, builtin_origin) == LinkClickTarget::view;
  // What open_url passes.
  offer.open_outside = kind == LinkScheme::web || kind == LinkScheme::mail;
  offer.mail = kind == LinkScheme::mail;
  return offer;
}

platform::LinkMenuPolicy main_view_link_menu(platform::LinkOpener& links,
                                             std::function<std::string()> server_origin,
                                             std::string builtin_origin) {
  platform::LinkMenuPolicy policy;
  policy.offer = [server_origin = std::move(server_origin),
                  builtin_origin = std::move(builtin_origin)](const platform::LinkClick& link) {
    return link_menu_offer(link, server_origin(), builtin_origin);
  };
  // The opener's failures are ignored, as for a click.
  policy.open_outside = [&links](const std::string& url) { (void)open_url(links, url); };
  return policy;
}

bool is_server_address(std::string_view address, std::string_view server_origin) {
  auto parsed = url::Url::parse(address);
  return parsed && is_origin(parsed->tuple_origin(), server_origin);
}

std::string window_title(std::string_view product, std::string_view shown, std::string_view server_origin,
                         std::string_view builtin_origin) {
  auto page = url::Url::parse(shown);
  // Without a host there is nothing to put after the dash, so the product stands alone.
  if (!page || !page->has_host()) return std::string(product);
  const auto origin = page->tuple_origin();
  if (is_origin(origin, server_origin) || is_origin(origin, builtin_origin)) return std::string(product);
  return std::string(product) + " \u2013 " + std::string(page->host());
}

}  // namespace qen::links
