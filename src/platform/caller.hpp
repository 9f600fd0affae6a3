#pragma once
// Who is calling: the decision the toolkit makes from a command request's head alone, before its
// body is touched, and which the permission store then judges.

#include <optional>
#include <string>
#include <string_view>

#include "platform/permissions.hpp"
#include "url/url.hpp"

namespace qen::platform {

// The page a view shows, as the permission store judges it.
struct ShownOrigin {
  std::string origin;
  bool builtin = false;
  std::optional<url::Url> address;  // unset for the built-in pages

  Caller caller(const std::string& window_label, const std::string& view_label) const {
    return Caller{window_label, view_label, builtin, address};
  }
};
// The page at `address` (a view's current address); nullopt for an address without a tuple origin.
// A page of `builtin_origin` is a built-in page.
std::optional<ShownOrigin> shown_origin_at(std::string_view address, std::string_view builtin_origin);

// The two secrets of a run: one only the built-in pages' copy of the bridge's trusted half holds,
// one the copy that every other document gets.
struct BridgeSecrets {
  std::string builtin;
  std::string page;
};

// What of a request's head the decision reads: the bridge's secret header and the engine-set
// Origin, each nullopt when absent.
struct CallHead {
  std::optional<std::string_view> secret;
  std::optional<std::string_view> origin;
};

// Where a request comes from: the view that sent it and the window that view lies in.
struct CallingView {
  std::string window_label;
  std::string view_label;
};

// The caller of a request whose view shows `shown`; nullopt when the request is not the bridge's
// of the page the view shows. Only then may its body be read.
std::optional<Caller> caller_from_head(const CallHead& head, const std::optional<ShownOrigin>& shown,
                                       const CallingView& view, const BridgeSecrets& secrets,
                                       std::string_view builtin_origin);

// Compared without an early exit, so the time of a refusal says nothing of the secret. Empty
// secrets never match.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qen::platform
