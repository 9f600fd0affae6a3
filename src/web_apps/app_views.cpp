/*
 * Decides where an app's view may be placed, what it may load and where its clicks go. The
 * placement helpers check one call's arguments, while the policy makers return callbacks that the
 * view keeps and asks on later navigations, page loads and link clicks. Two of those callbacks
 * look up the app's placed address each time, so they follow a new placement without being
 * replaced.
 */
#include "web_apps/app_views.hpp"

#include <algorithm>

#include "links/link_schemes.hpp"
#include "links/links.hpp"
#include "platform/command_declaration.hpp"
#include "web_apps/app_scheme.hpp"

namespace qen::web_apps {

std::string app_view_label(std::string_view id) {
  std::string label(k_view_label_prefix);
  label += id;
  return label;
}

Result<std::optional<platform::Bounds>> bounds_argument(const Json& arguments, std::string_view command,
                                                        std::string_view key) {
  auto it = arguments.find(key);
  // Success without bounds is not an error: WebApps::place takes it as the wish to hide the view.
  if (it == arguments.end() || it->is_null()) return std::optional<platform::Bounds>();
  const Json& value = *it;
  double fields[4] = {};
  static constexpr std::string_view names[4] = {"x", "y", "width", "height"};
  if (value.is_array()) {
    if (value.size() != 4)
      return fail(platform::argument_error(command, key, "must have four numbers"),
                  ErrorKind::invalid_argument);
    for (std::size_t i = 0; i < 4; ++i) {
      if (!value[i].is_number())
        return fail(platform::argument_error(command, key, "must have four numbers"),
                    ErrorKind::invalid_argument);
      fields[i] = value[i].get<double>();
    }
  } else if (value.is_object()) {
    // A key given twice never gets here: the call's JSON is read strictly, which refuses it.
    for (std::size_t i = 0; i < 4; ++i) {
      auto member = value.find(names[i]);
      if (member == value.end() || !member->is_number()) {
        return fail(platform::argument_error(command, key, "needs the number " + std::string(names[i])),
                    ErrorKind::invalid_argument);
      }
      fields[i] = member->get<double>();
    }
  } else {
    return fail(platform::argument_error(command, key, "must be an object, an array of four numbers or null"),
                ErrorKind::invalid_argument);
  }
  // Sizes are not range-checked here; place raises them with at_least_one_pixel afterwards.
  return std::optional<platform::Bounds>(platform::Bounds{fields[0], fields[1], fields[2], fields[3]});
}

platform::Bounds at_least_one_pixel(platform::Bounds bounds) {
  bounds.width = std::max(bounds.width, 1.0);
  bounds.height = std::max(bounds.height, 1.0);
  return bounds;
}

bool is_app_address(std::string_view id, const url::Url& address) {
  const std::string_view host = address.hostname();
  if (address.scheme() == "https") {
    if (!host.ends_with(k_app_host_suffix)) return true;
    // With the suffix already matched, length and prefix together mean equality. For id "notes"
    // the host must have 5 + 17 = 22 characters: "x.notes.dezara.localhost" fails on length,
    // "other.dezara.localhost" on the prefix.
    return host.size() == id.size() + k_app_host_suffix.size() && host.starts_with(id);
  }
  return address.scheme() == k_app_scheme && !host.empty() && host == id;
}

// The result says whether the view itself loads the target, so a mail link passed to the opener
// still returns false.
bool app_view_navigates(platform::LinkOpener& links, const std::string& target, bool by_user) {
  auto parsed = url::Url::parse(target);
  if (!parsed) return false;
  const links::LinkScheme kind = links::link_scheme(parsed->scheme());
  if (kind == links::LinkScheme::web || parsed->scheme() == k_app_scheme) return true;
  // Mail and telephone links are handed on, as the serialised form that was judged; nothing else.
  // Only the user's own: otherwise any script of the app, or of a frame in it, could start the
  // mail program at will, over and over.
  if (by_user && (kind == links::LinkScheme::mail || kind == links::LinkScheme::telephone))
    (void)links.open_uri(parsed->href());
  return false;
}

// The callback holds the opener by reference, so the opener must outlive every view that uses the
// policy.
platform::NavigationPolicy app_view_navigation_policy(platform::LinkOpener& links) {
  return [&links](const std::string& target, bool by_user) {
    return app_view_navigates(links, target, by_user);
  };
}

bool is_app_page(std::string_view page, std::string_view placed) {
  auto shown = url::Url::parse(page);
  auto own = url::Url::parse(placed);
  // Without the host check, two addresses of one scheme that both lack a host would count as the
  // same site.
  return shown && own && own->has_host() && shown->scheme() == own->scheme() && shown->host() == own->host();
}

platform::TopPagePolicy app_view_top_pages(PlacedAddress placed) {
  return [placed = std::move(placed)](const std::string& page) {
    // Asked anew for each page. WebApps::place remembers a new address before it navigates, so
    // that load passes; once close has forgotten the address, every page is refused.
    auto own = placed();
    return own && is_app_page(page, *own);
  };
}

platform::LinkClickPolicy app_view_link_clicks(platform::LinkOpener& links, PlacedAddress placed) {
  return [&links, placed = std::move(placed)](const platform::LinkClick& click) {
    auto own = placed();
    // False leaves the click to the view. With no address remembered, every click goes to the
    // opener instead.
    if (own && is_app_page(click.url, *own)) return false;
    (void)links::open_url(links, click.url);
    // The click counts as handled even if the opener failed, so the view does not load the outside
    // page itself.
    return true;
  };
}

}  // namespace qen::web_apps
