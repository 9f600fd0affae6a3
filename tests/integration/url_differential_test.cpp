// Differential test of the URL parser against Node's URL class.
//
// A few thousand inputs are made by mutating a seed list with a fixed-seed generator (so a failure
// reproduces), run through the url-parse tool and through url_node_reference.js, and every
// difference fails, printing the input. Node 20's URL predates some changes of the standard and
// departs from it in a few places; those differences are recognised by their exact shape (see
// `known_difference`) and counted, never accepted wholesale.

#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "url/url.hpp"

namespace qen::url {
namespace {

using Json = nlohmann::json;

// splitmix64: the same sequence on every platform and standard library.
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

struct Request {
  std::string input;
  std::optional<std::string> base;
};

const std::vector<Request>& seeds() {
  static const std::vector<Request> list = {
      {"https://example.com/", {}},
      {"https://user:pass@example.com:8080/a/b/c?q=1&r=2#frag", {}},
      {"http://EXAMPLE.com/../x/./y/%2e%2E/z", {}},
      {"http://faß.example/straße?ö=ü#ä", {}},
      {"http://☕.example/", {}},
      {"http://ｅｘａｍｐｌｅ。com/", {}},
      {"http://①.②.③.④/", {}},
      {"http://0x7f.0.0.1/", {}},
      {"http://0177.1/", {}},
      {"http://2130706433/", {}},
      {"http://0xffffffff:65535/", {}},
      {"http://1.2.3.4.5/", {}},
      {"http://example.255/", {}},
      {"http://[0:0::1]/", {}},
      {"http://[::ffff:1.2.3.4]:81/", {}},
      {"http://[1:0:0:2:0:0:0:3]/", {}},
      {"http://[fe80::1%25eth0]/", {}},
      {"https://exam%70le.org/", {}},
      {"https://exa%23mple.org/", {}},
      {"http://%C3%B6.de/", {}},
      {"ws://h:80/chat", {}},
      {"wss://h:443/", {}},
      {"ftp://u@h:21/pub/", {}},
      {"file:///C|/demo", {}},
      {"file://localhost/etc/hosts", {}},
      {"file://server/share/x", {}},
      {"file:c:\\foo\\bar", {}},
      {"file:///C:/../..", {}},
      {"mailto:user@example.org?subject=hi", {}},
      {"data:text/plain,a b ?c#d", {}},
      {"javascript:alert(1)", {}},
      {"urn:isbn:9780307476463", {}},
      {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", {}},
      {"blob:http://h:81/x", {}},
      {"foo://host/a b?c d#e f", {}},
      {"foo://[::1]:8/x", {}},
      {"foo:/a/../..//b", {}},
      {"web+demo:/.//not-a-host/", {}},
      {"sc://ñ.test/", {}},
      {"git://github.com/whatwg/url.git", {}},
      {"http:\\\\h\\a\\b", {}},
      {"https:example.org", {}},
      {"https://////example.com///", {}},
      {"http://a@b@c/", {}},
      {"http://a:b:c@d/", {}},
      {"http://h/ \"<>`{}|[]'~?a b\"'<>`#a b\"<>`", {}},
      {" \t http://h/a\tb\nc \x01", {}},
      {"http://h:0080/", {}},
      {"http://h:/", {}},
      {"g", std::string("http://u:p@a.example:81/b/c/d;p?q#f")},
      {"../../../g", std::string("http://a/b/c/d;p?q")},
      {"//g", std::string("http://a/b/c/d;p?q")},
      {"?y", std::string("http://a/b/c/d;p?q")},
      {"#s", std::string("http://a/b/c/d;p?q")},
      {"", std::string("http://a/b/c/d;p?q#f")},
      {"\\example\\..\\demo/.\\", std::string("https://example.com/")},
      {"..", std::string("file:///C:/demo")},
      {"/d:/x", std::string("file:///C:/demo")},
      {"x", std::string("file://h/a/b")},
      {"C|/x", std::string("file:///D:/a")},
      {"#x", std::string("mailto:a@b?q")},
      {"x", std::string("mailto:a@b")},
      {"g", std::string("foo://h/a/b")},
      {"//x/y", std::string("foo://h/a")},
      {"http:g", std::string("http://a/b/c")},
      {"https:g", std::string("http://a/b/c")},
  };
  return list;
}

const std::vector<std::string>& bases() {
  static const std::vector<std::string> list = {
      "http://a/b/c/d;p?q",
      "https://u:p@h:8/x/y?z#w",
      "file:///C:/a/b",
      "file://h/x/y",
      "foo://h/a/b",
      "foo:/a/b",
      "mailto:a@b",
      "http://[::1]/a/",
      "data:,x",
      "ws://h/",
  };
  return list;
}

// Pieces the mutations insert. The non-ASCII ones are all assigned and stable in UTS #46 long
// before Unicode 15, so the IDNA tables of our ICU and of Node's agree on them.
const std::vector<std::string>& tokens() {
  static const std::vector<std::string> list = {
      "/",
      "\\",
      "?",
      "#",
      "@",
      ":",
      ".",
      "..",
      "%2e",
      "%2E",
      "%",
      "%41",
      "%zz",
      "%00",
      "[",
      "]",
      " ",
      "\t",
      "\n",
      "0x",
      "0",
      "1",
      "255",
      "256",
      "::",
      "|",
      "^",
      "'",
      "`",
      "{",
      "}",
      "\"",
      "<",
      ">",
      "&",
      "=",
      "+",
      ";",
      ",",
      "~",
      "*",
      "$",
      "!",
      "(",
      "xn--",
      "C:",
      "c|",
      "//",
      "://",
      "localhost",
      "127.0.0.1",
      "::1",
      "ö",
      "ß",
      "é",
      "☕",
      "①",
      "ｅ",
      "。",
      "\xC2\xAD",
      "\xE2\x80\x8D",
      "\xD7\x90",
      "中",
      "💩",
      "\xEF\xBC\x8F",
      "Ⓐ",
      "ﬀ",
      "İ",
      "\xCC\x81",
      "\x01",
      "\x7F",
      "-",
      "_",
      "http:",
      "https:",
      "file:",
      "foo:",
      "blob:",
      "HTTP://",
      "A",
      "z",
  };
  return list;
}

// Moves `i` back to the start of the UTF-8 sequence it is inside, so mutations keep valid UTF-8.
std::size_t boundary(const std::string& s, std::size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string mutate(std::string s, Prng& rng) {
  const std::size_t steps = 1 + rng.below(3);
  for (std::size_t k = 0; k < steps; ++k) {
    const std::size_t at = boundary(s, rng.below(s.size() + 1));
    const std::size_t to = boundary(s, std::min(s.size(), at + 1 + rng.below(6)));
    const std::string& token = tokens()[rng.below(tokens().size())];
    switch (rng.below(7)) {
      case 0:
      case 1:
        s.insert(at, token);
        break;
      case 2:
        s.erase(at, to - at);
        break;
      case 3:
        s.replace(at, to - at, token);
        break;
      case 4:
        s.insert(at, s.substr(at, to - at));
        break;
      case 5:
        for (std::size_t i = at; i < to; ++i) {
          if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 32);
        }
        break;
      default: {
        const std::string& other = seeds()[rng.below(seeds().size())].input;
        s = s.substr(0, at) + other.substr(boundary(other, rng.below(other.size() + 1)));
        break;
      }
    }
  }
  return s;
}

std::vector<Request> generate(std::size_t count) {
  Prng rng(20261220);
  std::vector<Request> out(seeds().begin(), seeds().end());
  while (out.size() < count) {
    const Request& seed = seeds()[rng.below(seeds().size())];
    Request r{mutate(seed.input, rng), seed.base};
    switch (rng.below(4)) {
      case 0:
        r.base = bases()[rng.below(bases().size())];
        break;
      case 1:
        if (r.base) r.base = mutate(*r.base, rng);
        break;
      default:
        break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string temp_dir() {
  std::string pattern = testing::TempDir() + "url-differential-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `command` with `input_file` on stdin and returns its output lines.
std::vector<std::string> run_lines(const std::string& command, const std::string& input_file,
                                   const std::string& output_file) {
  const std::string full = command + " < '" + input_file + "' > '" + output_file + "'";
  const int status = std::system(full.c_str());
  EXPECT_EQ(status, 0) << full;
  return read_lines(output_file);
}

std::string node_path() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

std::string describe(const Request& r) {
  return "input " + Json(r.input).dump(-1, ' ', true, Json::error_handler_t::replace) +
         (r.base ? " base " + Json(*r.base).dump(-1, ' ', true, Json::error_handler_t::replace) : "");
}

std::string get(const Json& record, const char* key) {
  return record.contains(key) && record[key].is_string() ? record[key].get<std::string>() : std::string();
}

// The part of href before the path and the part after it (query and fragment with their marks).
// Neither a raw "?" nor a raw "#" can be part of a path, so the split is unambiguous.
bool split_around_path(const Json& record, std::string& before, std::string& after) {
  const std::string href = get(record, "href");
  const std::string pathname = get(record, "pathname");
  std::size_t end = href.size();
  const std::string hash = get(record, "hash");
  if (!hash.empty()) {
    end -= hash.size();
  } else if (end > 0 && href[end - 1] == '#') {
    end -= 1;
  }
  const std::string search = get(record, "search");
  if (!search.empty()) {
    end -= search.size();
  } else if (end > 0 && href[end - 1] == '?' && href.find('#') >= end) {
    end -= 1;
  }
  if (end < pathname.size() || href.compare(end - pathname.size(), pathname.size(), pathname) != 0)
    return false;
  before = href.substr(0, end - pathname.size());
  after = href.substr(end);
  return true;
}

// True when `node` differs from `ours` only by a rewrite of its path, `rewrite(node's pathname)`
// giving ours, with every other member equal.
bool others_equal(const Json& ours, const Json& node);

template <typename Rewrite>
bool differs_only_in_path(const Json& ours, const Json& node, Rewrite rewrite) {
  if (!others_equal(ours, node)) return false;
  const std::string rewritten = rewrite(get(node, "pathname"));
  if (rewritten != get(ours, "pathname") || rewritten == get(node, "pathname")) return false;
  std::string ours_before, ours_after, node_before, node_after;
  return split_around_path(ours, ours_before, ours_after) &&
         split_around_path(node, node_before, node_after) && ours_before == node_before &&
         ours_after == node_after;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

bool is_dot_segment(const std::string& segment) {
  const std::string s = lower(segment);
  return s == "." || s == "%2e" || s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// True for a list path that still holds a "." or ".." segment: the parser resolves every such
// segment, so no conforming serialization has one.
bool has_dot_segment(const std::string& pathname) {
  if (pathname.empty() || pathname[0] != '/') return false;
  std::size_t start = 1;
  while (start <= pathname.size()) {
    std::size_t slash = pathname.find('/', start);
    if (slash == std::string::npos) slash = pathname.size();
    if (is_dot_segment(pathname.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

bool others_equal(const Json& ours, const Json& node) {
  for (const char* key :
       {"origin", "protocol", "username", "password", "host", "hostname", "port", "search", "hash"}) {
    if (get(ours, key) != get(node, key)) return false;
  }
  return true;
}

std::string percent_decoded_lower(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return lower(out);
}

// True when `host` has an "xn--" label that appears, percent-decoded and lowercased, in `text`.
bool typed_xn_label(const std::string& host, const std::string& text) {
  const std::string typed = percent_decoded_lower(text);
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t dot = host.find_first_of(".:/", start);
    if (dot == std::string::npos) dot = host.size();
    const std::string label = host.substr(start, dot - start);
    if (label.rfind("xn--", 0) == 0 && typed.find(label) != std::string::npos) return true;
    start = dot + 1;
  }
  return false;
}

// True when `text` (valid UTF-8) holds a code point of the Hebrew, Arabic, Syriac, Thaana, NKo,
// Samaritan or Mandaic blocks or of the Hebrew and Arabic presentation forms.
bool has_right_to_left(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF)) {
      return true;
    }
    i += len;
  }
  return false;
}

struct PathRewrite {
  const char* name;
  std::string (*rewrite)(const std::string& node_path, bool file, bool dots_typed);
};

// How Node's path differs from the standard's, as rewrites of Node's pathname into ours.
const PathRewrite kPathRewrites[] = {
    // Newer text: the path percent-encode set holds U+005E (^); Node keeps it raw in list paths.
    {"caret in path", [](const std::string& p, bool,
                         bool) { return p.empty() || p[0] != '/' ? p : replace_all(p, "^", "%5E"); }},
    // Newer text: a space that ends an opaque path before "?" or "#" is written "%20", so that a
    // reparse keeps it; Node keeps the space.
    {"space before query or fragment in opaque path",
     [](const std::string& p, bool, bool) {
       return !p.empty() && p[0] != '/' && p.back() == ' ' ? p.substr(0, p.size() - 1) + "%20" : p;
     }},
    // Node: a ".." (or ".") that empties the path of a non-special URL leaves no path at all, where
    // the standard appends an empty segment ("foo://h/.." is "foo://h/").
    {"dot segment emptying a non-special path",
     [](const std::string& p, bool, bool dots_typed) {
       return p.empty() && dots_typed ? std::string("/") : p;
     }},
    // Node: in a file: path, a first segment that merely starts like a drive letter ("C:x", "C::")
    // is kept by ".." and by relative references as if it were one; the standard keeps only a
    // segment that is exactly a drive letter.
    {"drive-letter-like first segment",
     [](const std::string& p, bool file, bool) {
       if (!file || p.size() < 4 || p[0] != '/' || !std::isalpha(static_cast<unsigned char>(p[1])) ||
           p[2] != ':' || p[3] == '/') {
         return p;
       }
       const std::size_t next = p.find('/', 1);
       return next == std::string::npos ? std::string() : p.substr(next);
     }},
};

// The differences that Node 20's URL (ada 2.9.2, with its own IDNA code) shows against the current
// standard: three changes of the standard that it predates, and six places where it departs from
// the standard's text (each checked against that text and covered by tests/unit/url_test.cpp).
// Each is recognised by its exact shape; anything else is a difference to fix.
const char* known_difference(const Request& request, const Json& ours, const Json& node) {
  const bool ours_ok = !ours.contains("failure");
  const bool node_ok = !node.contains("failure");
  const std::string text = request.input + " " + request.base.value_or("");
  const std::optional<Url> base = request.base ? Url::parse(*request.base) : std::nullopt;
  if (ours_ok && node_ok) {
    const bool file = get(ours, "protocol") == "file:";
    const bool dots_typed =
        lower(text).find("..") != std::string::npos || lower(text).find("%2e") != std::string::npos;
    std::string all = get(node, "pathname");
    for (const PathRewrite& r : kPathRewrites) {
      if (differs_only_in_path(ours, node,
                               [&](const std::string& p) { return r.rewrite(p, file, dots_typed); })) {
        return r.name;
      }
      all = r.rewrite(all, file, dots_typed);
    }
    if (differs_only_in_path(ours, node, [&](const std::string&) { return all; }))
      return "several path differences";
    // Node: some paths skip dot-segment resolution altogether ("foo:/a/.x./../b" stays as it is);
    // Node's path then still holds a "." or ".." segment, which the standard never leaves.
    if (others_equal(ours, node) && has_dot_segment(get(node, "pathname")) &&
        !has_dot_segment(get(ours, "pathname"))) {
      return "unresolved dot segment";
    }
    // Node: an empty query inherited from the base ("http://a/b?" with "" or "#f") is dropped; the
    // standard copies the base's query, empty or not.
    if (others_equal(ours, node) && get(ours, "pathname") == get(node, "pathname") && base &&
        base->search().empty() && base->href().find('?') != std::string::npos &&
        request.input.find('?') == std::string::npos) {
      std::string before, after;
      if (split_around_path(node, before, after) &&
          get(ours, "href") == before + get(node, "pathname") + "?" + after) {
        return "empty query inherited from the base";
      }
    }
    // Newer text (see the next rule): a blob: URL's inner URL with such a host has an origin for
    // us and none for Node.
    if (get(ours, "href") == get(node, "href") && get(node, "origin") == "null" &&
        typed_xn_label(get(ours, "origin"), text)) {
      return "ASCII xn-- label";
    }
  }
  if (!node_ok && ours_ok) {
    // Newer text: the domain parser returns ASCII input lowercased even when ToASCII rejects it
    // (web compatibility); Node fails on such input, e.g. an "xn--" label that is not valid
    // punycode. Only when the offending label was typed as such, in the input or the base.
    if (typed_xn_label(get(ours, "hostname"), text) ||
        (base && typed_xn_label(std::string(base->hostname()), text))) {
      return "ASCII xn-- label";
    }
  }
  if (node_ok && !ours_ok) {
    // Node: a relative reference that does not start with "#" but holds one is resolved against a
    // base with an opaque path; the standard accepts only a lone fragment there.
    std::size_t first = 0;
    while (first < request.input.size() && static_cast<unsigned char>(request.input[first]) <= 0x20) ++first;
    if (base && base->has_opaque_path() && first < request.input.size() && request.input[first] != '#' &&
        request.input.find('#') != std::string::npos && get(node, "protocol") == base->protocol()) {
      return "relative reference against an opaque path";
    }
    // Node's IDNA code does not apply the bidi rule to a label that starts left-to-right and holds a
    // right-to-left letter ("aא"); ICU's UTS #46, like the browsers, rejects it.
    if (has_right_to_left(text) && get(node, "hostname").find("xn--") != std::string::npos) {
      return "bidi rule in a mixed-direction label";
    }
  }
  return nullptr;
}

class UrlDifferential : public testing::Test {
 protected:
  void SetUp() override {
    node_ = node_path();
    ASSERT_FALSE(node_.empty()) << "Node.js is needed for this test (scripts/install-deps installs it)";
    dir_ = temp_dir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) {
      EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
  }

  std::string node_command() const {
    return "'" + node_ + "' '" + std::string(QEN_SOURCE_DIR) + "/tests/integration/url_node_reference.js'";
  }

  // Runs `requests` through url-parse and Node, fails on every unexplained difference and returns
  // how many inputs both sides reject.
  std::size_t expect_same_as_node(const std::vector<Request>& requests) {
    const std::string input_file = dir_ + "/requests.jsonl";
    {
      std::ofstream out(input_file);
      for (const Request& r : requests) {
        Json line = {{"input", r.input}};
        if (r.base) line["base"] = *r.base;
        out << line.dump() << '\n';
      }
    }
    const std::vector<std::string> ours =
        run_lines("'" + std::string(QEN_BINARY_DIR) + "/url-parse'", input_file, dir_ + "/ours.jsonl");
    const std::vector<std::string> theirs = run_lines(node_command(), input_file, dir_ + "/node.jsonl");
    EXPECT_EQ(ours.size(), requests.size());
    EXPECT_EQ(theirs.size(), requests.size());
    if (ours.size() != requests.size() || theirs.size() != requests.size()) return 0;

    std::map<std::string, std::size_t> known;
    std::size_t failures_seen = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (ours[i] == theirs[i]) {
        failures_seen += ours[i] == "{\"failure\":true}";
        continue;
      }
      const Json a = Json::parse(ours[i]);
      const Json b = Json::parse(theirs[i]);
      if (const char* why = known_difference(requests[i], a, b)) {
        ++known[why];
        continue;
      }
      ADD_FAILURE() << "#" << i << " " << describe(requests[i]) << "\n  ours: " << ours[i]
                    << "\n  node: " << theirs[i];
    }
    std::printf("%zu inputs, %zu failing on both sides\n", requests.size(), failures_seen);
    for (const auto& [why, count] : known) std::printf("  %zu known differences: %s\n", count, why.c_str());
    return failures_seen;
  }

  std::string node_;
  std::string dir_;
};

// Generated hosts: labels of ASCII and of code points from long-assigned blocks (so that the
// UTS #46 tables of our ICU and Node's agree on them), and IPv4 and IPv6 hosts in every number
// form, in special and non-special URLs.
std::vector<Request> generate_hosts(std::size_t count) {
  struct Range {
    std::uint32_t first, last;
  };
  static const Range kRanges[] = {
      {0xA0, 0x24F},    {0x300, 0x36F},   {0x370, 0x3FF},   {0x400, 0x4FF},   {0x5D0, 0x5EA},
      {0x620, 0x64A},   {0x660, 0x669},   {0x900, 0x97F},   {0x1E00, 0x1EFF}, {0x2000, 0x206F},
      {0x200C, 0x200D}, {0x2100, 0x2134}, {0x2139, 0x214F}, {0x2460, 0x24FF}, {0x3040, 0x30FF},
      {0x4E00, 0x4E50}, {0xAC00, 0xAC50}, {0xFE00, 0xFE0F}, {0xFF01, 0xFF5E}, {0x1F600, 0x1F64F},
  };
  static const char* const kNumbers[] = {
      "0",    "1",          "00",           "08",           "0x",
      "0X1f", "0xffffffff", "4294967295",   "4294967296",   "255",
      "256",  "65535",      "16777216",     "0377",         "0400",
      "012",  "09",         "1a",           "0xg",          "",
      "%30",  "%2e",        "\xEF\xBC\x90", "\xE2\x91\xA0", "99999999999999999999",
  };
  static const char* const kPieces[] = {"0",         "1", "ffff", "FFFF",    "12345", "0000",
                                        "00001",     ":", "::",   "1.2.3.4", "1.2.3", "01.2.3.4",
                                        "1.2.3.256", "g", "",     ":::",     "%31",   "0:0"};
  static const char* const kSchemes[] = {"http://", "https://", "file://", "foo://"};
  Prng rng(46);
  std::vector<Request> out;
  while (out.size() < count) {
    std::string host;
    const std::size_t kind = rng.below(3);
    const std::size_t parts = 1 + rng.below(kind == 2 ? 9 : 4);
    for (std::size_t i = 0; i < parts; ++i) {
      if (kind == 0) {
        if (i > 0) host += '.';
        const std::size_t length = 1 + rng.below(6);
        for (std::size_t k = 0; k < length; ++k) {
          if (rng.below(2) == 0) {
            host += "abcxyz0129-._"[rng.below(13)];
          } else {
            const Range& r = kRanges[rng.below(std::size(kRanges))];
            text::append_utf8(host, r.first + static_cast<char32_t>(rng.below(r.last - r.first + 1)));
          }
        }
      } else if (kind == 1) {
        if (i > 0) host += '.';
        host += kNumbers[rng.below(std::size(kNumbers))];
      } else {
        if (i > 0) host += ':';
        host += kPieces[rng.below(std::size(kPieces))];
      }
    }
    if (kind == 1 && rng.below(5) == 0) host += '.';
    if (kind == 2) host = "[" + host + "]";
    out.push_back(Request{std::string(kSchemes[rng.below(kind == 0 ? 2 : 4)]) + host + "/", {}});
  }
  return out;
}

TEST_F(UrlDifferential, MutatedInputsMatchNode) {
  const std::vector<Request> requests = generate(4000);
  const std::size_t failures_seen = expect_same_as_node(requests);
  // Keeps the generator honest: a corpus where nearly everything fails, or nothing does, tests little.
  EXPECT_GT(failures_seen, requests.size() / 20);
  EXPECT_LT(failures_seen, requests.size() / 2);
}

TEST_F(UrlDifferential, GeneratedHostsMatchNode) {
  const std::vector<Request> requests = generate_hosts(6000);
  const std::size_t failures_seen = expect_same_as_node(requests);
  EXPECT_GT(failures_seen, requests.size() / 20);
  EXPECT_LT(failures_seen, requests.size() * 9 / 10);
}

// Invalid UTF-8 cannot travel in JSON, so these bytes go to our parser in process and to Node as
// hex, which the reference script decodes the way a browser decodes bytes into a string.
TEST_F(UrlDifferential, InvalidUtf8MatchesNodeOnDecodedString) {
  const std::vector<std::string> inputs = {
      "http://h/\xFF",         "http://h/\xE2\x82?\xC0\xAF#\xED\xA0\x80",
      "http://h\xFF/",         "foo://h\xFE/\x80",
      "\xEF\xBB\xBFhttp://h/", "http://h/?\xF4\x90\x80\x80",
      "mailto:\xF0\x9F\x92",   "http://\xC3\xB6\xC3/",
      "file:///\xE0\x80\x80",
  };
  const std::string input_file = dir_ + "/bytes.jsonl";
  {
    std::ofstream out(input_file);
    for (const std::string& input : inputs) {
      std::string hex;
      char buf[3];
      for (char c : input) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
        hex += buf;
      }
      out << Json{{"input_hex", hex}}.dump() << '\n';
    }
  }
  const std::vector<std::string> theirs = run_lines(node_command(), input_file, dir_ + "/node.jsonl");
  ASSERT_EQ(theirs.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Json node = Json::parse(theirs[i]);
    const std::optional<Url> url = Url::parse(inputs[i]);
    const std::string where = describe(Request{inputs[i], {}});
    if (node.contains("failure")) {
      EXPECT_FALSE(url.has_value()) << where << " gave " << url->href();
    } else {
      ASSERT_TRUE(url.has_value()) << where << " failed, node: " << theirs[i];
      EXPECT_EQ(url->href(), get(node, "href")) << where;
    }
  }
}

}  // namespace
}  // namespace qen::url
