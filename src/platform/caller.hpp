#pragma once
// Who is calling, decided once for every engine from what the engine vouches for: the view that
// carried the call, and the sending document's origin (an engine-set Origin header, or the source
// address of a message); on an engine whose calls arrive as requests that any script of the page
// can make, also the secret that only the bridge's trusted half holds. The toolkit reads these from
// its engine and decides nothing itself; the permission store then judges the caller (admit).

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

// The caller of a message whose engine names the sending document's address itself and lets only
// the bridge's own script send it (WebView2's web messages: the source is the engine's, and host
// scripts run before any of the page's); nullopt unless that document is of the origin the view
// shows. Its own frames share the page's rights only when they are of its origin, as on GTK.
std::optional<Caller> caller_from_sender(std::string_view sender_address,
                                         const std::optional<ShownOrigin>& shown, const CallingView& view,
                                         std::string_view builtin_origin);

// What the entry does with a call once the caller is decided: run it, refuse it (no caller, or one
// the store does not allow), or answer that no such command exists (a name no set knows, so that a
// misspelt name reads as such and not as a refusal).
enum class Admission { run, refused, not_found };
Admission admit(const PermissionStore& permissions, std::string_view command,
                const std::optional<Caller>& caller);

// Compared without an early exit, so the time of a refusal says nothing of the secret. Empty
// secrets never match.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qen::platform
