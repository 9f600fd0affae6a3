#include "platform/caller.hpp"

namespace qen::platform {

std::optional<ShownOrigin> shown_origin_at(std::string_view address, std::string_view builtin_origin) {
  auto parsed = url::Url::parse(address);
  auto origin = parsed ? parsed->tuple_origin() : std::nullopt;
  if (!origin) return std::nullopt;
  ShownOrigin shown;
  shown.origin = std::move(*origin);
  shown.builtin = shown.origin == builtin_origin;
  if (!shown.builtin) shown.address = std::move(parsed);
  return shown;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Both halves matter. The secret says the request comes from the bridge's trusted half, which
// runs in a script world of its own and only ever sends text or bytes, never a body the engine
// crashes on when asked for it; which copy of the half sent it says whether the document is a
// built-in page. The Origin, which the engine sets and no script can forge, says which page sent
// it; it must be the page the view shows, since a frame of another origin runs a copy of the half
// too. A same-origin request (from a built-in page to the endpoint on its own origin) carries no
// Origin, and neither does a 'no-cors' one, so a missing Origin counts only with the built-in
// pages' secret while the view shows a built-in page.
std::optional<Caller> caller_from_head(const CallHead& head, const std::optional<ShownOrigin>& shown,
                                       const CallingView& view, const BridgeSecrets& secrets,
                                       std::string_view builtin_origin) {
  if (!head.secret || !shown) return std::nullopt;
  if (same_secret(*head.secret, secrets.builtin)) {
    if (!shown->builtin || (head.origin && *head.origin != builtin_origin)) return std::nullopt;
  } else if (same_secret(*head.secret, secrets.page)) {
    if (!head.origin || *head.origin != shown->origin || shown->builtin) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return shown->caller(view.window_label, view.view_label);
}

std::optional<Caller> caller_from_sender(std::string_view sender_address,
                                         const std::optional<ShownOrigin>& shown, const CallingView& view,
                                         std::string_view builtin_origin) {
  if (!shown) return std::nullopt;
  auto sender = shown_origin_at(sender_address, builtin_origin);
  if (!sender || sender->origin != shown->origin) return std::nullopt;
  return shown->caller(view.window_label, view.view_label);
}

Admission admit(const PermissionStore& permissions, std::string_view command,
                const std::optional<Caller>& caller) {
  if (!caller) return Admission::refused;
  if (permissions.allows(command, *caller)) return Admission::run;
  return permissions.knows(command) ? Admission::refused : Admission::not_found;
}

}  // namespace qen::platform
