/*
 * Compares addresses by parsed origin, not by text prefix, and keeps no state between calls.
 */
#include "platform/connecting.hpp"

#include "url/url.hpp"

namespace qen::platform {
namespace {

// False when the address does not parse or has no tuple origin, since an empty optional equals no
// string.
bool on_origin(std::string_view address, std::string_view origin) {
  auto parsed = url::Url::parse(address);
  return parsed && parsed->tuple_origin() == origin;
}

}  // namespace

bool connects_to_server(std::string_view address, std::string_view shown, std::string_view builtin_origin) {
  if (address.empty() || on_origin(address, builtin_origin)) return false;
  return shown.empty() || shown == "about:blank" || on_origin(shown, builtin_origin);
}

std::string server_as_named(std::string_view address) {
  auto parsed = url::Url::parse(address);
  // An address that parses but has no tuple origin also comes back whole.
  if (!parsed || !parsed->tuple_origin()) return std::string(address);
  if (parsed->scheme() == "https") return std::string(parsed->host());
  return *parsed->tuple_origin();
}

bool shows_page(std::string_view shown, std::string_view page) {
  auto a = url::Url::parse(shown);
  auto b = url::Url::parse(page);
  // Two empty origins would compare equal, so one is tested first.
  return a && b && a->tuple_origin() && a->tuple_origin() == b->tuple_origin() &&
         a->pathname() == b->pathname();
}

}  // namespace qen::platform
