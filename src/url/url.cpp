// The URL's getters and its origin, all read from the serialization and its offsets.
//
// Layout of href_: scheme ':' ['//' username [':' password] ['@'] host [':' port]] ['/.'] path
// ['?' query] ['#' fragment]. username_end_, host_start_ and host_end_ all equal scheme_end_ + 1 when
// the host is null; pathname_start_ lies after a "/." prefix, which the path does not include.

#include "url/url.hpp"

namespace qen::url {

namespace {

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

}  // namespace

std::string_view Url::protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

bool Url::is_special() const { return is_special_scheme(scheme()); }

// Without a host, username_end_ is scheme_end_ + 1, so the subtraction would wrap; hence the
// has_host() test. The 3 skips "://".
std::string_view Url::username() const {
  if (!has_host()) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
  if (!has_host() || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::host() const {
  if (!port_) return hostname();
  // A port needs a host and "/." appears only without one, so here pathname_start_ is exactly
  // where the port ends.
  return std::string_view(href_).substr(host_start_, pathname_start_ - host_start_);
}

std::string_view Url::port() const {
  if (!port_) return {};
  return std::string_view(href_).substr(host_end_ + 1, pathname_start_ - (host_end_ + 1));
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}

std::string_view Url::search() const {
  // A lone "?" has length 1 and reads as empty, though href_ keeps it.
  if (hash_start_ - search_start_ <= 1) return {};
  return std::string_view(href_).substr(search_start_, hash_start_ - search_start_);
}

std::string_view Url::hash() const {
  if (href_.size() - hash_start_ <= 1) return {};
  return std::string_view(href_).substr(hash_start_);
}

std::optional<std::string> Url::tuple_origin() const {
  if (is_special()) {
    // Of the special schemes, file gives "null" here and so has no tuple origin.
    std::string out = origin();
    if (out == "null") return std::nullopt;
    return out;
  }
  if (host_kind_ == HostKind::none || host_kind_ == HostKind::empty) return std::nullopt;
  std::string out(scheme());
  out.append("://");
  out.append(host());
  return out;
}

std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const std::optional<Url> inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out;
    // host_start_ already covers the scheme, "://" and any credentials, so this is enough for the
    // whole result.
    out.reserve(host_start_ + (pathname_start_ - host_start_));
    out.append(s);
    out.append("://");
    out.append(host());
    return out;
  }
  return "null";
}

bool is_loopback_host(std::string_view hostname) {
  return hostname == "localhost" || hostname == "127.0.0.1" || hostname == "[::1]";
}

}  // namespace qen::url
