/*
 * Helpers for calls that a page makes to the program by address: they make the secrets, tell which
 * page a view shows, recognise an endpoint's address and build call arguments or answers. A page's
 * origin is derived from the view's current address, and ShownPage keeps the last result.
 * Malformed arguments come back as an error result, while a lack of random bytes ends the program.
 */
#include "platform_gtk/page_bridge.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/report.hpp"
#include "platform_gtk/builtin_origin.hpp"
#include "platform_gtk/scheme_io.hpp"

namespace qen::platform::gtk {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    // The kernel may hand over fewer bytes than asked, so each round fills only the rest.
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without the kernel's randomness there is no secret to prove anything with.
    if (n <= 0) {
      report_problem("no random bytes for a secret");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, so that a byte from 0x80 up cannot give a negative index: 0xAF gives 10 and 15,
  // hence "af".
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

namespace {

std::optional<CurrentPage> page_at(const char* current) {
  return current ? shown_origin_at(current, k_builtin_origin) : std::nullopt;
}

}  // namespace

std::optional<CurrentPage> current_page(WebKitWebView* web_view) {
  return page_at(webkit_web_view_get_uri(web_view));
}

// Works the origin out again only when the address differs or the last one gave no page. The
// reference is to the member, so a later call can change what it shows.
const std::optional<CurrentPage>& ShownPage::of(WebKitWebView* web_view) {
  const char* current = webkit_web_view_get_uri(web_view);
  if (!current) {
    address_.clear();
    page_.reset();
  } else if (!page_ || address_ != current) {
    address_ = current;
    page_ = page_at(current);
  }
  return page_;
}

bool is_endpoint(std::string_view address) {
  auto parsed = url::Url::parse(address);
  return parsed && parsed->tuple_origin() == k_builtin_origin && parsed->pathname().starts_with(k_ipc_prefix);
}

BridgeSecrets new_bridge_secrets() { return BridgeSecrets{random_hex(16), random_hex(16)}; }

std::string bridge_source_with(std::string source, const std::string& secret) {
  // Only the first marker is replaced; a source without one comes back unchanged.
  if (auto at = source.find(k_bridge_token_marker); at != std::string::npos) {
    source.replace(at, k_bridge_token_marker.size(), secret);
  }
  return source;
}

bool carries_arguments(const char* content_type) {
  // Compares just the 16 characters of the type, so "application/json; charset=utf-8" passes too.
  return content_type && g_ascii_strncasecmp(content_type, "application/json", 16) == 0;
}

Result<CommandCall> decode_call(const std::string& command, std::string_view body) {
  CommandCall call;
  call.name = command;
  // The arguments of most calls: no parse needed to know them.
  if (body == "{}") {
    call.arguments = Json::object();
    return call;
  }
  auto parsed = json::parse_strict(body);
  if (!parsed) return fail("invalid arguments: " + parsed.error_text(), ErrorKind::invalid_argument);
  // Valid JSON such as [1] is still refused.
  if (!parsed->is_object()) return fail("invalid arguments: expected an object", ErrorKind::invalid_argument);
  call.arguments = std::move(*parsed);
  return call;
}

SchemeResponse command_not_found(const std::string& command) {
  return error_answer(not_found_response().status, unknown_command_error(command));
}

SchemeResponse preflight_answer(const char* wanted) {
  SchemeResponse preflight;
  preflight.status = 204;
  preflight.headers.emplace_back("access-control-allow-methods", "POST");
  if (wanted) preflight.headers.emplace_back("access-control-allow-headers", wanted);
  preflight.headers.emplace_back("access-control-max-age", "600");
  return preflight;
}

}  // namespace qen::platform::gtk
