/*
 * Looks up the WebView2 runtime's version in the registry and words what the user reads when pages
 * cannot be shown. The lookup tries three registry places in turn and stops at the first usable
 * version. The texts depend only on the language list passed in, not on the lookup, so the caller
 * decides when each applies.
 */
#include "platform_win32/engine_runtime.hpp"

#include "platform_win32/windows_api.hpp"

#include "platform/languages.hpp"
#include "platform_win32/text.hpp"

namespace qen::platform::win32 {
namespace {

// The runtime's client id, under which its installers record the version as "pv".
constexpr wchar_t k_client_key[] =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// A missing key, a value of another type and one too long for the buffer all come back as no
// version. A view of 0 adds no flag to the read.
std::optional<std::string> version_in(HKEY root, REGSAM view) {
  wchar_t value[64]{};
  // The size is in bytes, not characters: 64 wide characters take 128 bytes, and 126 are offered,
  // so the last, zeroed one stays a terminator.
  DWORD size = sizeof value - sizeof(wchar_t);
  if (::RegGetValueW(root, k_client_key, L"pv", RRF_RT_REG_SZ | view, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  const std::string version = narrow(value);
  if (version.empty() || version == "0.0.0.0") return std::nullopt;
  return version;
}

// Both languages insert this one address, so a change here reaches both.
constexpr char k_download[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

std::optional<std::string> installed_engine_version() {
  // A per-machine install registers in the 32-bit view, a per-user one under the user's key.
  for (auto [root, view] :
       {std::pair{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY},
        std::pair{HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6464KEY}, std::pair{HKEY_CURRENT_USER, 0}}) {
    // Machine-wide entries come first, so they win over the user's own.
    if (auto version = version_in(root, static_cast<REGSAM>(view))) return version;
  }
  return std::nullopt;
}

MissingEngineText missing_engine_text(const std::vector<std::string>& languages) {
  if (prefers_german(languages)) {
    return {"QEN",
            std::string("QEN braucht die Microsoft Edge WebView2 Runtime, die auf diesem Computer nicht "
                        "installiert ist.\n\nSie erhalten sie kostenlos bei Microsoft: ") +
                k_download +
                " („Evergreen Bootstrapper“). Installieren Sie sie und starten Sie QEN danach erneut."};
  }
  return {"QEN", std::string("QEN needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
                             "computer.\n\nGet it free from Microsoft: ") +
                     k_download + " (“Evergreen Bootstrapper”). Install it, then start QEN again."};
}

// Gives neither title nor download address: it reports a gap in the build, which installing the
// runtime would not close.
std::string engine_notice_text(const std::vector<std::string>& languages) {
  if (prefers_german(languages)) {
    return "Diese Ausgabe von QEN kann noch keine Seiten zeigen: die Anbindung an die Microsoft Edge "
           "WebView2 Runtime fehlt ihr.";
  }
  return "This build of QEN cannot show pages yet: it lacks its link to the Microsoft Edge WebView2 Runtime.";
}

}  // namespace qen::platform::win32
