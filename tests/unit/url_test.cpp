#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/idna_cases.hpp"
#include "url/idna_shared.hpp"
#include "url/internal.hpp"

namespace qen::url {
namespace {

struct HrefCase {
  const char* input;
  const char* base;  // nullptr: no base
  const char* href;  // nullptr: failure
};

std::optional<Url> parse_case(const HrefCase& c) {
  return c.base != nullptr ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
}

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const HrefCase& c : cases) {
    const std::optional<Url> url = parse_case(c);
    const std::string where = std::string("input \"") + c.input + "\" base " + (c.base ? c.base : "(none)");
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << where << " gave " << url->href();
    } else if (!url) {
      ADD_FAILURE() << where << " failed, expected " << c.href;
    } else {
      EXPECT_EQ(url->href(), c.href) << where;
    }
  }
}

// The same answers whichever implementation this build takes (on Windows the system's icu.dll
// where there is one) and from the bundled ICU, forced.
TEST(Idna, EveryPathGivesTheSameAnswers) {
  for (const test::IdnaCase& c : test::k_idna_cases) {
    SCOPED_TRACE(c.domain);
    std::string taken, bundled;
    const bool taken_ok = detail::idna_to_ascii(c.domain, taken);
    const bool bundled_ok = detail::idna_to_ascii_bundled(c.domain, bundled);
    EXPECT_EQ(taken_ok, c.ascii != nullptr) << taken;
    EXPECT_EQ(bundled_ok, c.ascii != nullptr) << bundled;
    if (c.ascii != nullptr) {
      EXPECT_EQ(taken, c.ascii);
      EXPECT_EQ(bundled, c.ascii);
    }
  }
}

TEST(Url, DomainsGoThroughIdna) {
  expect_hrefs({
      {"https://EXAMPLE.com/", nullptr, "https://example.com/"},
      {"http://faß.example/", nullptr, "http://xn--fa-hia.example/"},
      {"http://☕.example/", nullptr, "http://xn--53h.example/"},
      {"http://ÖBB.at/", nullptr, "http://xn--bb-eka.at/"},
      // Full-width letters and the ideographic full stop are mapped before encoding.
      {"http://ｅｘａｍｐｌｅ。com/", nullptr, "http://example.com/"},
      // Soft hyphen is mapped to nothing; ZWJ outside a joining context fails CheckJoiners.
      {"http://ex\xC2\xAD"
       "ample.com/",
       nullptr, "http://example.com/"},
      {"http://a\xE2\x80\x8D"
       "b.com/",
       nullptr, nullptr},
      // Percent-decoded before IDNA; the result is then checked for forbidden domain code points.
      {"http://exam%70le.org/", nullptr, "http://example.org/"},
      {"https://exa%23mple.org/", nullptr, nullptr},
      {"http://%C3%B6.de/", nullptr, "http://xn--nda.de/"},
      {"http://%ff.de/", nullptr, nullptr},
      {"http://a%25b/", nullptr, nullptr},
      {"http://%zz%66%a.com/", nullptr, nullptr},
      {"http://hello%00/", nullptr, nullptr},
      // A full-width solidus maps to "/", which is forbidden in a domain.
      {"http://a\xEF\xBC\x8F"
       "b/",
       nullptr, nullptr},
      // A disallowed code point (U+FFFD), and a right-to-left label holding a left-to-right letter.
      {"http://a\xEF\xBF\xBD"
       "b/",
       nullptr, nullptr},
      {"http://\xD7\x90"
       "1a.com/",
       nullptr, nullptr},
      // Bidi rule: a label starting left-to-right may not hold a right-to-left letter, and in a
      // domain with a right-to-left label no label may start with a digit.
      {"http://a.\xD7\x90/", nullptr, "http://a.xn--4db/"},
      {"http://\xD7\x90\xD7\x91/", nullptr, "http://xn--4dbc/"},
      {"http://a\xD7\x90/", nullptr, nullptr},
      {"http://1.\xD7\x90/", nullptr, nullptr},
      // Hyphen placement and label lengths are not checked (CheckHyphens, VerifyDnsLength false).
      {"http://-x-.com/", nullptr, "http://-x-.com/"},
      {"http://ab--c.com/", nullptr, "http://ab--c.com/"},
      {"http://ö-.com/", nullptr, "http://xn----0ga.com/"},
      {"http://ö..b/", nullptr, "http://xn--nda..b/"},
      // ASCII input is only lowercased, valid punycode or not.
      {"http://XN--NXASMQ6B.com/", nullptr, "http://xn--nxasmq6b.com/"},
      {"https://xn--a.com/", nullptr, "https://xn--a.com/"},
      // Non-ASCII input with a broken punycode label fails.
      {"https://ö.xn--a.com/", nullptr, nullptr},
      // UseSTD3ASCIIRules is false: "_" and "*" stay, the forbidden ones fail.
      {"http://a_b*c.com/", nullptr, "http://a_b*c.com/"},
      {"http://a<b/", nullptr, nullptr},
      {"http://a^b/", nullptr, nullptr},
      {"http://a|b/", nullptr, nullptr},
      {"http://a\x7F"
       "b/",
       nullptr, nullptr},
      {"http://ex ample.org/", nullptr, nullptr},
      {"http://./", nullptr, "http://./"},
      {"http://../", nullptr, "http://../"},
      // A host that maps to nothing is empty, which fails.
      {"http://\xC2\xAD/", nullptr, nullptr},
  });
}

TEST(Url, Ipv4InEveryNumberForm) {
  expect_hrefs({
      {"http://127.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://0x7f.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://0X7F.1/", nullptr, "http://127.0.0.1/"},
      {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://127.1/", nullptr, "http://127.0.0.1/"},
      {"http://127.65535/", nullptr, "http://127.0.255.255/"},
      {"http://1.2.65535/", nullptr, "http://1.2.255.255/"},
      {"http://0xffffffff/", nullptr, "http://255.255.255.255/"},
      {"http://0x100000000/", nullptr, nullptr},
      {"http://4294967296/", nullptr, nullptr},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://0/", nullptr, "http://0.0.0.0/"},
      {"http://00/", nullptr, "http://0.0.0.0/"},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://1.2.3.256/", nullptr, nullptr},
      {"http://1.256.3.4/", nullptr, nullptr},
      {"http://256.1/", nullptr, nullptr},
      {"http://09/", nullptr, nullptr},
      {"http://08.1/", nullptr, nullptr},
      {"http://0x1g/", nullptr, "http://0x1g/"},
      {"http://1..2/", nullptr, nullptr},
      {"http://1.2.3.4../", nullptr, "http://1.2.3.4../"},
      {"http://99999999999999999999999/", nullptr, nullptr},
      {"http://0x00000000000000000000001/", nullptr, "http://0.0.0.1/"},
      // Ends in a number: a last label of digits or hex makes the whole host an IPv4 address.
      {"http://example.255/", nullptr, nullptr},
      {"http://example.0x1/", nullptr, nullptr},
      {"http://example.1a/", nullptr, "http://example.1a/"},
      {"http://1.example/", nullptr, "http://1.example/"},
      {"http://%31%32%37.1/", nullptr, "http://127.0.0.1/"},
      {"http://①.②.③.④/", nullptr, "http://1.2.3.4/"},
      // Opaque hosts are not IPv4 parsed.
      {"foo://0x7f.1/", nullptr, "foo://0x7f.1/"},
      {"foo://09/", nullptr, "foo://09/"},
  });
}

TEST(Url, Ipv6CompressionAndEmbeddedIpv4) {
  expect_hrefs({
      {"http://[0:0::1]/", nullptr, "http://[::1]/"},
      {"http://[::]/", nullptr, "http://[::]/"},
      {"http://[1:0:0:0:0:0:0:0]/", nullptr, "http://[1::]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/"},
      {"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/"},
      {"http://[0:f:0:0:f:f:0:0]/", nullptr, "http://[0:f::f:f:0:0]/"},
      {"http://[ABCD::0001]/", nullptr, "http://[abcd::1]/"},
      {"http://[::ffff:1.2.3.4]/", nullptr, "http://[::ffff:102:304]/"},
      {"http://[::1.2.3.4]/", nullptr, "http://[::102:304]/"},
      {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]/", nullptr, "http://[::d01:4403]/"},
      {"foo://[1:2:0:0:5:0:0:0]/", nullptr, "foo://[1:2:0:0:5::]/"},
      {"http://[1:2:3:4:5:6:1.2.3.4]/", nullptr, "http://[1:2:3:4:5:6:102:304]/"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
      {"http://[ffff::.0.0.1]/", nullptr, nullptr},
      {"http://[ffff::127.0.xyz.1]/", nullptr, nullptr},
      {"http://[ffff::127.00.0.1]/", nullptr, nullptr},
      {"http://[ffff::127.0.0.1.2]/", nullptr, nullptr},
      {"http://[ffff::127.0.0.4000]/", nullptr, nullptr},
      {"http://[ffff::127.0.0]/", nullptr, nullptr},
      {"http://[:1]/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[1::1::1]/", nullptr, nullptr},
      {"http://[1:2:3!:4]/", nullptr, nullptr},
      {"http://[1:2:3:]/", nullptr, nullptr},
      {"http://[1:2:3]/", nullptr, nullptr},
      {"http://[12345::]/", nullptr, nullptr},
      {"http://[::1/", nullptr, nullptr},
      {"http://[0:0::%31]/", nullptr, nullptr},
      {"http://[]/", nullptr, nullptr},
      {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
      {"foo://[::1]/", nullptr, "foo://[::1]/"},
  });
}

TEST(Url, PercentEncodeSetsPerComponent) {
  expect_hrefs({
      // Path: space " # < > ? ` { } ^ and non-ASCII are encoded; "|" "[" "]" "'" stay.
      {"http://h/ \"<>`{}^|[]'~", nullptr, "http://h/%20%22%3C%3E%60%7B%7D%5E|[]'~"},
      {"http://h/ö", nullptr, "http://h/%C3%B6"},
      {"http://h/%zz%2", nullptr, "http://h/%zz%2"},
      // Special query encodes "'" and non-special does not; "`" and "{" stay in both.
      {"http://h/?a b\"'<>`{}", nullptr, "http://h/?a%20b%22%27%3C%3E`{}"},
      {"foo://h/?a b\"'<>`", nullptr, "foo://h/?a%20b%22'%3C%3E`"},
      // Fragment: space " < > ` encoded, "#" and "'" stay.
      {"http://h/#a b\"<>`#'{}", nullptr, "http://h/#a%20b%22%3C%3E%60#'{}"},
      // Userinfo encodes its own set, ":" after the first separates the password.
      {"http://a b:c:d@h/", nullptr, "http://a%20b:c%3Ad@h/"},
      {"http://a@b@h/", nullptr, "http://a%40b@h/"},
      {"http://;/=[]|^@h/", nullptr, "http://;/=[]|%5E@h/"},
      {"http://us;er:p=ss@h/", nullptr, "http://us%3Ber:p%3Dss@h/"},
      {"http://:@h/", nullptr, "http://h/"},
      {"http://@h/", nullptr, "http://h/"},
      {"http://:pw@h/", nullptr, "http://:pw@h/"},
      {"http://user@/", nullptr, nullptr},
      // Opaque paths and opaque hosts use the C0 control set.
      {"mailto:a b\x01ö\"<>", nullptr, "mailto:a b%01%C3%B6\"<>"},
      {"foo://ö.com/", nullptr, "foo://%C3%B6.com/"},
      {"foo://a%zz/", nullptr, "foo://a%zz/"},
      {"foo://exa[mple.org", nullptr, nullptr},
      {"sc://%/", nullptr, "sc://%/"},
      {"sc://@/", nullptr, nullptr},
      {"sc://:/", nullptr, nullptr},
      {"sc://te@s:t@/", nullptr, nullptr},
      {"http://&a:foo(b]c@d:2/", nullptr, "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", nullptr, "http://:%3A%40c@d:2/"},
      {"http::@c:29", "http://example.org/foo/bar", "http://example.org/foo/:@c:29"},
      // Controls and tabs: leading/trailing C0 and space are trimmed, tab and newline removed.
      {" \x01http://h/a\tb\nc\r \x1F", nullptr, "http://h/abc"},
      {"http://h/\x01\x7F", nullptr, "http://h/%01%7F"},
  });
}

TEST(Url, PathDotSegments) {
  expect_hrefs({
      {"http://h/a/./b/../c", nullptr, "http://h/a/c"},
      {"http://h/a/%2e/b/%2E%2e/c", nullptr, "http://h/a/c"},
      {"http://h/a/.%2E/b", nullptr, "http://h/b"},
      {"http://h/a/%2e./b", nullptr, "http://h/b"},
      {"http://h/a/..", nullptr, "http://h/"},
      {"http://h/a/.", nullptr, "http://h/a/"},
      {"http://h/../../x", nullptr, "http://h/x"},
      {"http://h/a/..?q", nullptr, "http://h/?q"},
      {"http://h/a/.#f", nullptr, "http://h/a/#f"},
      {"http://h/%2e%2f", nullptr, "http://h/%2e%2f"},
      {"http://h/...", nullptr, "http://h/..."},
      {"http://h", nullptr, "http://h/"},
      {"http://h//", nullptr, "http://h//"},
      {"foo://h/a/../b", nullptr, "foo://h/b"},
      {"foo:/a/../..//b", nullptr, "foo:/.//b"},
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"foo:/", nullptr, "foo:/"},
      {"foo://", nullptr, "foo://"},
      {"foo://?x", nullptr, "foo://?x"},
      {"foo:", nullptr, "foo:"},
      // A ".." that empties the path leaves one empty segment, special or not.
      {"foo://h/..", nullptr, "foo://h/"},
      {"sc:/..", nullptr, "sc:/"},
      {"foo:/a/../..", nullptr, "foo:/"},
      {"foo:/a/.x./../b", nullptr, "foo:/a/b"},
      {"http://h/a/.(./../b", nullptr, "http://h/a/b"},
  });
}

TEST(Url, BackslashesInSpecialUrls) {
  expect_hrefs({
      {"http:\\\\h\\a\\b", nullptr, "http://h/a/b"},
      {"https:/\\h/", nullptr, "https://h/"},
      {"http://h\\a\\..\\b", nullptr, "http://h/b"},
      {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
      {"\\\\other\\x", "https://example.com/", "https://other/x"},
      // Not special: a backslash is an ordinary path byte.
      {"foo://h\\a/b\\c", nullptr, nullptr},
      {"foo://h/a\\b", nullptr, "foo://h/a\\b"},
      {"https:example.org", nullptr, "https://example.org/"},
      {"https://////example.com///", nullptr, "https://example.com///"},
      {"http://#f", nullptr, nullptr},
      {"http://:443", nullptr, nullptr},
      {"http://?", nullptr, nullptr},
  });
}

TEST(Url, PortsAndDefaults) {
  expect_hrefs({
      {"http://h:80/", nullptr, "http://h/"},
      {"https://h:443/", nullptr, "https://h/"},
      {"https://h:80/", nullptr, "https://h:80/"},
      {"ws://h:80/", nullptr, "ws://h/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"http://h:0080/", nullptr, "http://h/"},
      {"http://h:65535/", nullptr, "http://h:65535/"},
      {"http://h:65536/", nullptr, nullptr},
      {"http://h:99999999999999999999/", nullptr, nullptr},
      {"http://h:7z/", nullptr, nullptr},
      {"http://h:/", nullptr, "http://h/"},
      {"foo://h:80/", nullptr, "foo://h:80/"},
      {"https://example.com:demo", nullptr, nullptr},
  });
}

TEST(Url, FileUrlsWithDriveLettersAndHosts) {
  expect_hrefs({
      {"file:///C|/demo", nullptr, "file:///C:/demo"},
      {"file:c:\\foo\\bar", nullptr, "file:///c:/foo/bar"},
      {"file:/C|/", nullptr, "file:///C:/"},
      {"file://c:/x", nullptr, "file:///c:/x"},
      {"file://C|", nullptr, "file:///C:"},
      {"file://localhost/x", nullptr, "file:///x"},
      {"file://LOCALHOST/x", nullptr, "file:///x"},
      {"file://loc%61lhost/", nullptr, "file:///"},
      {"file://server/share", nullptr, "file://server/share"},
      {"file://1.2.3.4/x", nullptr, "file://1.2.3.4/x"},
      {"file://[::1]/x", nullptr, "file://[::1]/x"},
      {"file://h:80/", nullptr, nullptr},
      {"file://user@h/", nullptr, nullptr},
      {"file:", nullptr, "file:///"},
      {"file:/example.com/", nullptr, "file:///example.com/"},
      {"file:..", "http://www.example.com/test", "file:///"},
      {"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
      {"file://xn--/p", nullptr, "file://xn--/p"},
      {"file:?q", nullptr, "file:///?q"},
      {"file:///C:/../..", nullptr, "file:///C:/"},
      {"file:///C:/a/../../b", nullptr, "file:///C:/b"},
      {"file:///a/C|/b", nullptr, "file:///a/C|/b"},
      {"..", "file:///C:/demo", "file:///C:/"},
      {"/x", "file:///C:/demo", "file:///C:/x"},
      {"/d:/x", "file:///C:/demo", "file:///d:/x"},
      {"d|", "file:///C:/demo/x", "file:///d:"},
      {"d:", "file:///C:/demo/x", "d:"},
      {"x", "file://h/a/b", "file://h/a/x"},
      {"?q", "file://h/a/b?old", "file://h/a/b?q"},
      {"", "file://h/a/b?old#f", "file://h/a/b?old"},
      {"//h2/x", "file://h/a/b", "file://h2/x"},
      {"file:x", "file:///C:/a/b", "file:///C:/a/x"},
      {"C|/x", "file:///D:/a", "file:///C:/x"},
      {"c:/x", "http://h/a", "c:/x"},
      // Only a segment that is exactly a drive letter survives "..".
      {"file:///C:x/../..", nullptr, "file:///"},
      {"file:///C:%C3%B6/../..", nullptr, "file:///"},
      {"x", "file:///C::mo", "file:///x"},
  });
}

TEST(Url, RelativeResolutionAgainstABase) {
  const char* base = "http://u:p@a.example:81/b/c/d;p?q#f";
  expect_hrefs({
      {"g", base, "http://u:p@a.example:81/b/c/g"},
      {"./g", base, "http://u:p@a.example:81/b/c/g"},
      {"g/", base, "http://u:p@a.example:81/b/c/g/"},
      {"/g", base, "http://u:p@a.example:81/g"},
      {"//g", base, "http://g/"},
      {"?y", base, "http://u:p@a.example:81/b/c/d;p?y"},
      {"#s", base, "http://u:p@a.example:81/b/c/d;p?q#s"},
      {"", base, "http://u:p@a.example:81/b/c/d;p?q"},
      // An empty query is still a query, and is inherited as one.
      {"", "http://a/b?", "http://a/b?"},
      {"#f", "http://a/b?#x", "http://a/b?#f"},
      {"..", base, "http://u:p@a.example:81/b/"},
      {"../..", base, "http://u:p@a.example:81/"},
      {"../../../g", base, "http://u:p@a.example:81/g"},
      {"http:g", base, "http://u:p@a.example:81/b/c/g"},
      {"https:g", base, "https://g/"},
      {"hello:world", base, "hello:world"},
      {"example", "https://example.com/demo", "https://example.com/example"},
      {"g", "foo://h/a/b", "foo://h/a/g"},
      {"//x/y", "foo://h/a", "foo://x/y"},
      {"g", "foo:/a/b", "foo:/a/g"},
      {"  \t/x ", "http://h/a", "http://h/x"},
      // Bases with opaque paths take only a fragment.
      {"#x", "mailto:a@b?q", "mailto:a@b?q#x"},
      {"x", "mailto:a@b", nullptr},
      {"a#b", "mailto:x", nullptr},
      {"💩", "mailto:user@example.org", nullptr},
      {"example", nullptr, nullptr},
      {"", nullptr, nullptr},
      // A base that fails makes the parse fail.
      {"x", "not a url", nullptr},
  });
}

TEST(Url, OpaquePaths) {
  expect_hrefs({
      {"mailto:user@example.org", nullptr, "mailto:user@example.org"},
      {"urn:isbn:9780307476463", nullptr, "urn:isbn:9780307476463"},
      {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
      // A space right before "?" or "#" is encoded so that the path keeps its end.
      {"data:a ?q", nullptr, "data:a%20?q"},
      {"data:a #f", nullptr, "data:a%20#f"},
      {"data:a  x", nullptr, "data:a  x"},
      {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
      {"sc:\\../", nullptr, "sc:\\../"},
      {"SC:ABC", nullptr, "sc:ABC"},
      {"a1+-.:x", nullptr, "a1+-.:x"},
      {"1a:x", nullptr, nullptr},
  });
}

TEST(Url, InvalidUtf8BecomesReplacementCharacters) {
  expect_hrefs({
      {"http://h/\xFF", nullptr, "http://h/%EF%BF%BD"},
      {"http://h/\xE2\x82", nullptr, "http://h/%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", nullptr, "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/?\xC0\xAF", nullptr, "http://h/?%EF%BF%BD%EF%BF%BD"},
      {"http://h\xFF/", nullptr, nullptr},
      {"foo://h\xFF/", nullptr, "foo://h%EF%BF%BD/"},
  });
  // An embedded NUL is a C0 control, not the end of the input.
  const std::optional<Url> url = Url::parse(std::string_view("http://h/a\0b", 12));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "http://h/a%00b");
  EXPECT_FALSE(Url::parse(std::string_view("http://a\0b/", 11)).has_value());
}

struct ComponentCase {
  const char* input;
  const char* base;
  const char* protocol;
  const char* username;
  const char* password;
  const char* host;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
};

TEST(Url, LongInputParsesAndLeavesLaterParsesIntact) {
  const std::string segment(1 << 20, 'a');
  const std::optional<Url> url = Url::parse("http://h/" + segment + "?q#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname().size(), segment.size() + 1);
  EXPECT_EQ(url->search(), "?q");
  EXPECT_EQ(Url::parse("http://h/x")->href(), "http://h/x");
}

TEST(Url, GettersReadTheComponents) {
  const ComponentCase cases[] = {
      {"https://user:pass@EXAMPLE.org:8080/p/a?q=1#frag", nullptr, "https:", "user", "pass",
       "example.org:8080", "example.org", "8080", "/p/a", "?q=1", "#frag"},
      {"https://example.org", nullptr, "https:", "", "", "example.org", "example.org", "", "/", "", ""},
      {"http://u@h/?#", nullptr, "http:", "u", "", "h", "h", "", "/", "", ""},
      {"http://:p@h:1/", nullptr, "http:", "", "p", "h:1", "h", "1", "/", "", ""},
      {"http://[::1]:443/", nullptr, "http:", "", "", "[::1]:443", "[::1]", "443", "/", "", ""},
      {"mailto:a@b?x#y", nullptr, "mailto:", "", "", "", "", "", "a@b", "?x", "#y"},
      {"web+demo:/.//x/", nullptr, "web+demo:", "", "", "", "", "", "//x/", "", ""},
      {"file:///C:/x", nullptr, "file:", "", "", "", "", "", "/C:/x", "", ""},
      {"foo://", nullptr, "foo:", "", "", "", "", "", "", "", ""},
      {"foo:", nullptr, "foo:", "", "", "", "", "", "", "", ""},
      {"?a", "http://h:9/x", "http:", "", "", "h:9", "h", "9", "/x", "?a", ""},
  };
  for (const ComponentCase& c : cases) {
    const std::optional<Url> url =
        c.base != nullptr ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->protocol(), c.protocol) << c.input;
    EXPECT_EQ(url->username(), c.username) << c.input;
    EXPECT_EQ(url->password(), c.password) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->pathname(), c.pathname) << c.input;
    EXPECT_EQ(url->search(), c.search) << c.input;
    EXPECT_EQ(url->hash(), c.hash) << c.input;
  }
}

TEST(Url, ParsedFormForCallers) {
  const auto url = Url::parse("HTTPS://h:444/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->host_kind(), HostKind::domain);
  EXPECT_EQ(url->port_number(), std::optional<std::uint16_t>(444));
  EXPECT_EQ(Url::parse("http://1.2.3.4/")->host_kind(), HostKind::ipv4);
  EXPECT_EQ(Url::parse("http://[::1]/")->host_kind(), HostKind::ipv6);
  EXPECT_EQ(Url::parse("foo://x/")->host_kind(), HostKind::opaque);
  EXPECT_EQ(Url::parse("file:///x")->host_kind(), HostKind::empty);
  EXPECT_EQ(Url::parse("foo:x")->host_kind(), HostKind::none);
  EXPECT_TRUE(Url::parse("foo:x")->has_opaque_path());
  EXPECT_FALSE(Url::parse("foo:/x")->has_opaque_path());
  EXPECT_FALSE(Url::parse("foo:/x")->is_special());
  EXPECT_EQ(Url::parse("http://h:80/")->port_number(), std::nullopt);
}

TEST(Url, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://EXAMPLE.org:443/a?b#c", "https://example.org"},
      {"http://u:p@h:8080/", "http://h:8080"},
      {"ws://h/", "ws://h"},
      {"wss://h:1/", "wss://h:1"},
      {"ftp://h/", "ftp://h"},
      {"http://[::1]/", "http://[::1]"},
      {"http://faß.de/", "http://xn--fa-hia.de"},
      {"file:///x", "null"},
      {"foo://h/", "null"},
      {"mailto:a@b", "null"},
      {"data:text/plain,x", "null"},
      {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "https://whatwg.org"},
      {"blob:http://h:81/x", "http://h:81"},
      {"blob:file:///x", "null"},
      {"blob:ws://h/x", "null"},
      {"blob:ftp://h/x", "null"},
      {"blob:foo", "null"},
      {"blob:blob:https://h/", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const std::optional<Url> url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

// The origin every same-origin decision compares: custom schemes keep scheme, host and port, and
// addresses without a host have none.
TEST(UrlTest, TupleOriginKeepsCustomSchemesApartAndHasNoneWithoutAHost) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://h:80/x", "http://h"},
      {"https://H:8443/a?b#c", "https://h:8443"},
      {"qen://localhost/index.html", "qen://localhost"},
      {"qen://localhost:7/x", "qen://localhost:7"},
      {"qen://other/x", "qen://other"},
      {"foo://[::1]:9/", "foo://[::1]:9"},
      {"foo:///x", std::nullopt},
      {"foo:x", std::nullopt},
      {"file:///x", std::nullopt},
      {"file://host/x", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"blob:https://h/x", std::nullopt},
  };
  for (const auto& [input, origin] : cases) {
    const std::optional<Url> url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->tuple_origin(), origin) << input;
  }
}

TEST(Url, SerializationParsesToItself) {
  const char* inputs[] = {
      "web+demo:/path/..//not-a-host/",
      "http://h/a/%2e%2E/b?x#y",
      "file://C|/x",
      "http://ÖBB.at/ö?ö#ö",
      "foo://[::1]:8/a b?c d#e f",
      "data:a ?q",
      "sc:/.//x",
      "http://0x7f.1/",
  };
  for (const char* input : inputs) {
    const std::optional<Url> url = Url::parse(input);
    ASSERT_TRUE(url.has_value()) << input;
    const std::optional<Url> again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << input;
    EXPECT_EQ(again->href(), url->href()) << input;
  }
}

TEST(FormUrlencoded, Parses) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("a=1&b=2"), (Pairs{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(parse_form_urlencoded("&&a&=x&b==c&"), (Pairs{{"a", ""}, {"", "x"}, {"b", "=c"}}));
  EXPECT_EQ(parse_form_urlencoded("a+b=c%20d+%2B"), (Pairs{{"a b", "c d +"}}));
  EXPECT_EQ(parse_form_urlencoded("%zz=%4"), (Pairs{{"%zz", "%4"}}));
  EXPECT_EQ(parse_form_urlencoded("x=%C3%B6%FF"), (Pairs{{"x", "ö\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_form_urlencoded("x=\xC3"), (Pairs{{"x", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(parse_form_urlencoded(""), Pairs{});
  EXPECT_EQ(parse_form_urlencoded("%26=%3D"), (Pairs{{"&", "="}}));
}

TEST(FormUrlencoded, Serializes) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(serialize_form_urlencoded(Pairs{{"a b", "c+d"}, {"x", ""}}), "a+b=c%2Bd&x=");
  EXPECT_EQ(serialize_form_urlencoded(Pairs{{"return", "http://127.0.0.1:50123/callback"}}),
            "return=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback");
  EXPECT_EQ(serialize_form_urlencoded(Pairs{{"*-._~!'()", "AZaz09"}}), "*-._%7E%21%27%28%29=AZaz09");
  EXPECT_EQ(serialize_form_urlencoded(Pairs{{"ö", "%&=\n"}}), "%C3%B6=%25%26%3D%0A");
  EXPECT_EQ(serialize_form_urlencoded(Pairs{{"\xFF", ""}}), "%EF%BF%BD=");
  EXPECT_EQ(serialize_form_urlencoded(Pairs{}), "");
  const Pairs round = {{"k y", "v&=+%ö"}, {"", ""}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(round)), round);
}

TEST(PercentDecode, DecodesToBytes) {
  EXPECT_EQ(percent_decode("%25%s%1G"), "%%s%1G");
  EXPECT_EQ(percent_decode("‽%25%2E"), "\xE2\x80\xBD%.");
  EXPECT_EQ(percent_decode("%ff%00x%"), std::string("\xFF\0x%", 4));
  EXPECT_EQ(percent_decode("a+b%2"), "a+b%2");
}

TEST(IsLoopbackHost, IsExactlyTheThreeSerialisedHosts) {
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) EXPECT_TRUE(is_loopback_host(host)) << host;
  for (const char* host : {"LOCALHOST", "::1", "127.0.0.2", "0.0.0.0", "localhost.", "", "[::1]:80"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace qen::url
