// The basic URL parser (without state override), run on UTF-8 bytes.
//
// The input is first made valid UTF-8, so every byte >= 0x80 belongs to a whole code point; no state
// looks at such a byte except to copy or percent-encode it, and every percent-encode set holds all of
// them, so working byte by byte gives the same result as working on code points. The components are
// collected in per-thread scratch strings that keep their capacity, and the serialization is written
// once at the end: a parse allocates the resulting href and nothing per character.

#include <array>
#include <cstdint>
#include <new>
#include <string>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace qen::url {

namespace {

using detail::EncodeSet;

// Outside 0..255, so a NUL byte in the input is not taken for the end.
constexpr int kEof = -1;

// The states of run(). Most read one byte or one run of plain bytes per step, while authority,
// host and file_host scan ahead to their delimiter and take the whole stretch at once.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Bytes that a state copies as they are, so runs of them are appended at once: not in the state's
// percent-encode set and not a delimiter of the state.
enum Plain : std::uint8_t {
  plain_path = 1,   // also not "/", "\\", "?", "#"
  plain_query = 2,  // also not "#"
  plain_special_query = 4,
  plain_fragment = 8,
  plain_opaque_path = 16,  // also not "?", "#", " "
  scheme_char = 32,
};

// Only 0x21 to 0x7E can get flags. Controls, space, DEL and bytes from 0x80 up stay 0 and so reach
// append_encoded one at a time. A missing flag only costs speed, but a wrong one would copy a byte
// that must be encoded.
constexpr std::array<std::uint8_t, 256> make_plain_table() {
  std::array<std::uint8_t, 256> table{};
  auto in = [](char c, std::string_view set) { return set.find(c) != std::string_view::npos; };
  for (int b = 0x21; b < 0x7F; ++b) {
    const char c = static_cast<char>(b);
    std::uint8_t flags = 0;
    // "/" and "\\" are left out as possible delimiters. In a non-special URL a "\\" is no
    // delimiter and goes through take_run's single-byte branch.
    if (!in(c, "\"#<>?^`{}/\\")) flags |= plain_path;
    if (!in(c, "\"#<>")) flags |= plain_query;
    if (!in(c, "\"#<>'")) flags |= plain_special_query;
    if (!in(c, "\"<>`")) flags |= plain_fragment;
    if (!in(c, "?#")) flags |= plain_opaque_path;
    if (text::is_ascii_alphanumeric(c) || in(c, "+-.")) {
      flags |= scheme_char;
    }
    table[b] = flags;
  }
  return table;
}

// Index it with an unsigned byte: a plain char may be negative from 0x80 up.
constexpr std::array<std::uint8_t, 256> kPlain = make_plain_table();

// The end of the run of bytes from `p` that have `flag`.
std::ptrdiff_t plain_run_end(std::string_view in, std::ptrdiff_t p, std::uint8_t flag) {
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  while (p < n && (kPlain[static_cast<unsigned char>(in[p])] & flag) != 0) ++p;
  return p;
}

// Appends the run of plain bytes starting at `p` (or the one byte there, encoded) and leaves `p` on
// the last byte consumed.
void take_run(std::string_view in, std::ptrdiff_t& p, std::uint8_t flag, std::string& out,
              detail::EncodeSet set) {
  // Needs p < in.size(), which callers ensure by handling kEof first. With "a b" and plain_path,
  // one call appends "a", the next appends "%20" for the space, and a third appends "b".
  const std::ptrdiff_t end = plain_run_end(in, p, flag);
  if (end > p) {
    out.append(in.data() + p, static_cast<std::size_t>(end - p));
    p = end - 1;
  } else {
    detail::append_encoded(out, static_cast<unsigned char>(in[p]), set);
  }
}

// Compares exactly, so the scheme must already be in lower case, as the scheme state leaves it.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

int default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  // No port number equals -1, so for "file" and non-special schemes no port is dropped as the
  // default.
  return -1;
}

// Accepts "C|" as well as "C:"; the path state rewrites the "|" to ":" when it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must stand alone as a segment: "C:", "C|/x" and "C:?q" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Folds only `a`, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

// Tested on the segment after encoding. "%" is plain in a path, so "%2e" arrives here as it was
// typed.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

namespace detail {

// The URL record while it is being built. A list path is kept serialized, each segment with its
// leading "/", together with the number of segments.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string path;
  std::string query;
  std::string fragment;
  // Unset both when no port was given and when it is the scheme's default.
  std::optional<std::uint16_t> port;
  // Equals the number of "/" in a list path, and stays 0 for an opaque one.
  std::uint32_t segments = 0;
  HostKind host_kind = HostKind::none;
  bool opaque_path = false;
  bool has_query = false;
  bool has_fragment = false;

  // The record is reused by the next parse on the thread, so a field not reset here would leak
  // into that URL. Clearing the strings keeps their capacity.
  void clear() {
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();
    port.reset();
    segments = 0;
    host_kind = HostKind::none;
    opaque_path = false;
    has_query = false;
    has_fragment = false;
  }

  // The result is a view into `path`, valid until `path` changes. For "/C:/x" the next "/" is at
  // 3, which gives "C:".
  std::string_view first_segment() const {
    if (segments == 0) return {};
    const std::size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  void append_segment(std::string_view segment) {
    path.push_back('/');
    path.append(segment);
    ++segments;
  }

  void shorten_path() {
    if (scheme == "file" && segments == 1 && is_normalized_windows_drive_letter(first_segment())) return;
    if (segments == 0) return;
    // A segment holds no "/" of its own, so cutting at the last one removes exactly one segment:
    // "/a/b" becomes "/a".
    path.resize(path.rfind('/'));
    --segments;
  }
};

}  // namespace detail

using detail::Record;

namespace {
constexpr std::size_t kMaxInput = std::size_t{1} << 28;
// 65,536 bytes: parses of longer input give their scratch memory back.
constexpr std::size_t kKeepCapacity = std::size_t{1} << 16;
}  // namespace

// parse() trims and repairs the input, run() fills a Record from it, and serialize() turns the
// Record into a Url. The copy functions take over parts of the base URL for relative input.
class Parser {
 public:
  static std::optional<Url> parse(std::string_view raw, const Url* base);

 private:
  static void copy_authority(Record& url, const Url& base);
  static void copy_path(Record& url, const Url& base);
  static void copy_query(Record& url, const Url& base);
  static Url serialize(const Record& url);
  static bool run(std::string_view in, const Url* base, Record& url, std::string& buffer);
};

// The base's port can be taken without a new default check, because callers give the URL the
// base's scheme.
void Parser::copy_authority(Record& url, const Url& base) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  url.host.assign(base.hostname());
  url.host_kind = base.host_kind_;
  url.port = base.port_;
}

void Parser::copy_path(Record& url, const Url& base) {
  url.path.assign(base.pathname());
  url.opaque_path = base.opaque_path_;
  url.segments = 0;
  if (!url.opaque_path) {
    // The base stores only text, so the segment count that shorten_path() relies on is rebuilt
    // from the slashes: "/a/b" gives 2.
    for (char ch : url.path) url.segments += ch == '/';
  }
}

void Parser::copy_query(Record& url, const Url& base) {
  url.has_query = base.has_query_;
  if (base.has_query_) {
    url.query.assign(std::string_view(base.href_)
                         .substr(base.search_start_ + 1, base.hash_start_ - base.search_start_ - 1));
  } else {
    url.query.clear();
  }
}

// Expects `url` and `buffer` cleared. On false `url` is left half filled and must not be
// serialized.
bool Parser::run(std::string_view in, const Url* base, Record& url, std::string& buffer) {
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  State state = State::scheme_start;
  bool special = false;
  const std::string_view base_scheme = base != nullptr ? base->scheme() : std::string_view();

  // A state ends with `p` on the last byte it used, and the loop's end moves on by one. So `--p`
  // hands the same byte, or kEof, to the next state, and `p` may be -1 for a moment.
  for (std::ptrdiff_t p = 0;;) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    auto remaining_starts_with = [&](char ch) { return p + 1 < n && in[p + 1] == ch; };
    switch (state) {
      case State::scheme_start:
        if (detail::is_ascii_alpha(c)) {
          buffer.push_back(detail::ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (c != kEof && (kPlain[c] & scheme_char) != 0) {
          const std::ptrdiff_t end = plain_run_end(in, p, scheme_char);
          const std::size_t from = buffer.size();
          buffer.append(in.data() + p, static_cast<std::size_t>(end - p));
          for (std::size_t i = from; i < buffer.size(); ++i) buffer[i] = detail::ascii_lower(buffer[i]);
          p = end - 1;
        } else if (c == ':') {
          // The scheme is stored only once its ":" is seen; until then the text might be a
          // relative path.
          url.scheme.assign(buffer);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::file;
          } else if (special && base != nullptr && base_scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            // No "/" follows the colon, as in "mailto:x", so the rest is plain text without
            // segments.
            url.opaque_path = true;
            url.path.clear();
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // No ":" ended the name, so it was no scheme, as in "foo/bar". The loop's increment
          // brings `p` back to 0 to read it all again.
          p = -1;
        }
        break;

      case State::no_scheme:
        // Without a base there is nothing to resolve against, and an opaque path has no segments
        // to resolve in, so such a base takes only input starting with "#".
        if (base == nullptr || (base->opaque_path_ && c != '#')) return false;
        if (base->opaque_path_ && c == '#') {
          url.scheme.assign(base_scheme);
          special = is_special_scheme(url.scheme);
          copy_path(url, *base);
          copy_query(url, *base);
          url.has_fragment = true;
          state = State::fragment;
        } else if (base_scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // Two slashes bring a new authority; anything else is resolved against the base.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme.assign(base_scheme);
        special = is_special_scheme(url.scheme);
        // "\\" acts as "/" only in special URLs; elsewhere it is ordinary path text.
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // The base's parts are copied first and then cut back by what the input replaces. Empty
          // input keeps path and query, "?" replaces the query, and "#" keeps both. The base's
          // fragment is never copied.
          copy_authority(url, *base);
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            url.query.clear();
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          } else if (c != kEof) {
            url.query.clear();
            url.has_query = false;
            // The input replaces the base's last segment: "c" against "/a/b" gives "/a/c".
            url.shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority: {
        // The authority ends at the first delimiter; everything before its last "@" is userinfo,
        // where each earlier "@" ends up as "%40" (the userinfo set holds "@"), and the first ":"
        // separates the password.
        std::ptrdiff_t end = p;
        while (end < n) {
          const char ch = in[end];
          if (ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) break;
          ++end;
        }
        std::ptrdiff_t at = end - 1;
        while (at >= p && in[at] != '@') --at;
        // For "u:p@w@h" the last "@" is at 5, so the userinfo is "u:p@w": username "u", password
        // "p%40w", and the host starts at "h".
        if (at >= p) {
          const std::string_view userinfo =
              in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(at - p));
          const std::size_t colon = userinfo.find(':');
          detail::append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
          if (colon != std::string_view::npos) {
            detail::append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
          }
          if (at + 1 == end) return false;
          p = at;
        } else {
          --p;
        }
        state = State::host;
        break;
      }

      case State::host: {
        std::ptrdiff_t end = p;
        bool inside_brackets = false;
        while (end < n) {
          const char ch = in[end];
          // A colon inside brackets belongs to an IPv6 address: in "[::1]:80" only the last one
          // starts the port.
          if (ch == ':' && !inside_brackets) break;
          if (ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          ++end;
        }
        const std::string_view host =
            in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        if (end < n && in[end] == ':') {
          if (host.empty()) return false;
          if (!detail::parse_host(host, !special, url.host, url.host_kind)) return false;
          state = State::port;
          p = end;
        } else {
          if (special && host.empty()) return false;
          if (!detail::parse_host(host, !special, url.host, url.host_kind)) return false;
          state = State::path_start;
          // Leaves the delimiter for path_start. With an empty host this steps back before the
          // state's first byte.
          p = end - 1;
        }
        break;
      }

      case State::port:
        if (detail::is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char ch : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(ch - '0');
              // Checked after each digit, so `port` never exceeds 655,359 and cannot overflow
              // however many digits come. Leading zeros do no harm: "00080" is 80.
              if (port > 65535) return false;
            }
            if (static_cast<int>(port) == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return false;
        }
        break;

      case State::file:
        url.scheme.assign("file");
        special = true;
        url.host.clear();
        // A file URL has a host even when it names none, so it is written with "//".
        url.host_kind = HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base_scheme == "file") {
          url.host.assign(base->hostname());
          url.host_kind = base->host_kind_;
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            url.query.clear();
            url.has_query = true;
            state = State::query;
          } else if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          } else if (c != kEof) {
            url.query.clear();
            url.has_query = false;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              url.shorten_path();
            } else {
              url.path.clear();
              url.segments = 0;
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base_scheme == "file") {
            url.host.assign(base->hostname());
            url.host_kind = base->host_kind_;
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              // A separate record, since only the drive is wanted from the base's path. `first`
              // points into it, so it must live until the segment is appended.
              Record base_path;
              copy_path(base_path, *base);
              const std::string_view first = base_path.first_segment();
              if (is_normalized_windows_drive_letter(first)) url.append_segment(first);
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host: {
        std::ptrdiff_t end = p;
        while (end < n) {
          const char ch = in[end];
          if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
          ++end;
        }
        const std::string_view host =
            in.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
        p = end - 1;
        if (is_windows_drive_letter(host)) {
          // The drive letter becomes the path's first segment.
          buffer.assign(host);
          state = State::path;
        } else if (host.empty()) {
          url.host.clear();
          url.host_kind = HostKind::empty;
          state = State::path_start;
        } else {
          if (!detail::parse_host(host, !special, url.host, url.host_kind)) return false;
          if (url.host_kind == HostKind::domain && url.host == "localhost") {
            url.host.clear();
            url.host_kind = HostKind::empty;
          }
          state = State::path_start;
        }
        break;
      }

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // The buffer holds a finished segment here. For "/a/b/../c" the ".." turns "/a/b" into
          // "/a", and "c" makes it "/a/c".
          if (is_double_dot(buffer)) {
            url.shorten_path();
            // A dot segment at the end of the path leaves an empty segment, so the closing slash
            // stays: "/a/b/.." gives "/a/".
            if (!slash) url.append_segment("");
          } else if (is_single_dot(buffer)) {
            if (!slash) url.append_segment("");
          } else {
            // Only the first segment of a file path can be a drive, so a later "C|" is left as it
            // is.
            if (url.scheme == "file" && url.segments == 0 && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.append_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.clear();
            url.has_query = true;
            state = State::query;
          }
          if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          }
        } else {
          take_run(in, p, plain_path, buffer, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.has_query = true;
          state = State::query;
        } else if (c == '#') {
          url.has_fragment = true;
          state = State::fragment;
        } else if (c == ' ') {
          // Only the last space before "?" or "#" is encoded: "a:x  ?q" gives "a:x %20?q". A bare
          // one would be trimmed as trailing if the query and fragment were later removed and the
          // URL parsed again.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url.path.append("%20");
          } else {
            url.path.push_back(' ');
          }
        } else if (c != kEof) {
          take_run(in, p, plain_opaque_path, url.path, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          if (c == '#') {
            url.has_fragment = true;
            state = State::fragment;
          }
        } else if (special) {
          // The special set differs by "'", which becomes "%27" in an http query but is copied in
          // a non-special one.
          take_run(in, p, plain_special_query, url.query, EncodeSet::special_query);
        } else {
          take_run(in, p, plain_query, url.query, EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != kEof) take_run(in, p, plain_fragment, url.fragment, EncodeSet::fragment);
        break;
    }
    // Ends only after a state has seen kEof and not stepped back, so a state entered at the end of
    // input still gets its turn.
    if (p >= n) break;
    ++p;
  }
  return true;
}

Url Parser::serialize(const Record& url) {
  Url out;
  std::string& href = out.href_;
  const bool has_host = url.host_kind != HostKind::none;
  const bool credentials = !url.username.empty() || !url.password.empty();
  // Without a host, a path starting with "//" would be read back as an authority. "/." is put
  // before it, so path "//b" in scheme "a" is written "a:/.//b".
  const bool dot_prefix = !has_host && !url.opaque_path && url.segments > 1 && url.path.size() >= 2 &&
                          url.path[0] == '/' && url.path[1] == '/';
  // An upper bound, so the appends below need no second allocation: 2 for "//", 2 for ":" and "@",
  // 6 for a port such as ":65535", or 2 for "/." without a host.
  href.reserve(url.scheme.size() + 1 +
               (has_host ? 2 + url.username.size() + url.password.size() + 2 + url.host.size() + 6 : 2) +
               url.path.size() + 1 + url.query.size() + 1 + url.fragment.size());
  href.append(url.scheme);
  out.scheme_end_ = static_cast<std::uint32_t>(href.size());
  href.push_back(':');
  if (has_host) {
    href.append("//");
    href.append(url.username);
    // Stays at the end of the username even when a password follows; host_start_ is taken after
    // the "@".
    out.username_end_ = static_cast<std::uint32_t>(href.size());
    if (credentials) {
      if (!url.password.empty()) {
        href.push_back(':');
        href.append(url.password);
      }
      href.push_back('@');
    }
    out.host_start_ = static_cast<std::uint32_t>(href.size());
    href.append(url.host);
    out.host_end_ = static_cast<std::uint32_t>(href.size());
    if (url.port) {
      href.push_back(':');
      href.append(std::to_string(*url.port));
    }
  } else {
    // Without a host the three offsets coincide, so the username and host ranges are empty.
    out.username_end_ = out.host_start_ = out.host_end_ = static_cast<std::uint32_t>(href.size());
    if (dot_prefix) href.append("/.");
  }
  // Taken after any "/.", so the prefix is not part of the path and a URL resolved against this
  // one does not inherit it.
  out.pathname_start_ = static_cast<std::uint32_t>(href.size());
  href.append(url.path);
  // Set with or without a query: it also marks where the path ends, and equals hash_start_ when
  // there is no query.
  out.search_start_ = static_cast<std::uint32_t>(href.size());
  if (url.has_query) {
    href.push_back('?');
    href.append(url.query);
  }
  out.hash_start_ = static_cast<std::uint32_t>(href.size());
  if (url.has_fragment) {
    href.push_back('#');
    href.append(url.fragment);
  }
  out.port_ = url.port;
  out.host_kind_ = url.host_kind;
  out.opaque_path_ = url.opaque_path;
  out.has_query_ = url.has_query;
  out.has_fragment_ = url.has_fragment;
  return out;
}

std::optional<Url> Parser::parse(std::string_view raw, const Url* base) {
  // Offsets are 32-bit and a byte can grow ninefold (an invalid byte becomes "%EF%BF%BD"), so
  // larger input cannot be represented; nothing near that size is a URL anyone means.
  if (raw.size() > kMaxInput) return std::nullopt;
  // Shared by the parses of one thread, one after another. The returned Url owns its href, so the
  // next parse cannot disturb it.
  thread_local std::string input;
  thread_local std::string cleaned;
  thread_local std::string buffer;
  thread_local Record record;
  input.clear();
  buffer.clear();
  // Cleared at the start, because a failed parse leaves its partial values behind.
  record.clear();

  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  // Still a view into `raw`; input that needs no repair is parsed from it without a copy.
  const std::string_view trimmed = raw.substr(begin, end - begin);
  std::optional<Url> url;
  try {
    std::string_view in = trimmed;
    if (!detail::is_clean_url_input(trimmed)) {
      cleaned.clear();
      for (char ch : trimmed) {
        if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
      }
      detail::append_utf8_sanitized(input, cleaned);
      in = input;
    }
    if (run(in, base, record, buffer)) url = serialize(record);
  } catch (const std::bad_alloc&) {
    // Failure is a value here, even when memory runs out.
    url.reset();
  }
  // The scratch strings keep their capacity for the next parse, but not that of a huge input.
  if (raw.size() > kKeepCapacity) {
    for (std::string* s : {&input, &cleaned, &buffer, &record.scheme, &record.username, &record.password,
                           &record.host, &record.path, &record.query, &record.fragment}) {
      // Swapping with an empty string frees the memory, which clear() would keep.
      std::string().swap(*s);
    }
  }
  return url;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) { return Parser::parse(input, base); }

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base must parse even when `input` is absolute and would not use it. Its Url is complete
  // before the second parse reuses the scratch strings.
  const std::optional<Url> parsed_base = Parser::parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return Parser::parse(input, &*parsed_base);
}

}  // namespace qen::url
