/*
 * Turns a browser sign-in into strings and back, holding no socket and no shared state. On the way
 * out, a start address is checked and then extended with the loopback callback address. On the way
 * back, the raw bytes of one request are parsed into a Callback or nothing, and the reply is built
 * as a result page or a 404. Reading goes through a function passed in, and a caller that polls
 * several connections can use the completeness test by itself.
 */
#include "sign_in/callback.hpp"

namespace qen::sign_in {

Result<url::Url> parse_start(std::string_view start) {
  auto parsed = url::Url::parse(start);
  if (!parsed) return fail("invalid start", ErrorKind::invalid_url);
  const bool secure = parsed->scheme() == "https";
  const bool local = parsed->scheme() == "http" && url::is_loopback_host(parsed->hostname());
  if (!secure && !local) return fail("invalid start", ErrorKind::invalid_url);
  if (parsed->pathname() != k_start_path) return fail("invalid start", ErrorKind::invalid_url);
  return std::move(*parsed);
}

std::string callback_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(k_callback_path);
}

std::string browser_address(const url::Url& start, std::string_view callback) {
  // In a serialized http(s) URL the first "#" starts the fragment and the first "?" the query:
  // everywhere before them both are percent-encoded.
  const std::string& href = start.href();
  const std::size_t hash = href.find('#');
  std::string address = href.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? std::string() : href.substr(hash);
  const std::size_t query = address.find('?');
  // A bare trailing "?" needs no separator, so "/p?" becomes "/p?return=..." and "/p?a=1" becomes
  // "/p?a=1&return=...".
  if (query == std::string::npos) {
    address.push_back('?');
  } else if (query + 1 != address.size()) {
    address.push_back('&');
  }
  address += url::serialize_form_urlencoded({{"return", std::string(callback)}});
  return address + fragment;
}

std::optional<std::string> query_parameter(std::string_view query, std::string_view key) {
  for (auto& [name, value] : url::parse_form_urlencoded(query)) {
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

std::optional<Callback> parse_callback_request(std::string_view request) {
  const std::string text = url::decode_utf8(request);
  // `line` and `target` are views into `text`, so it must outlive them.
  std::string_view line(text);
  // A request cut short may have no line end; then all that arrived is taken as the line.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  constexpr std::string_view method = "GET ";
  if (line.substr(0, method.size()) != method) return std::nullopt;
  std::string_view target = line.substr(method.size());
  target = target.substr(0, target.find(' '));

  // The request target is only a path and query, so a host is put in front to make it parse as a
  // whole URL.
  auto parsed = url::Url::parse("http://127.0.0.1" + std::string(target));
  if (!parsed || parsed->pathname() != k_callback_path) return std::nullopt;
  std::string_view query = parsed->search();
  if (!query.empty()) query.remove_prefix(1);  // the "?"
  auto to = query_parameter(query, "to");
  if (!to || (*to != "auth" && *to != "open")) return std::nullopt;
  // A parameter that is present but empty is still a value: "error=" makes failed() true.
  return Callback{std::move(*to), query_parameter(query, "token"), query_parameter(query, "error")};
}

std::string read_request(const std::function<long(char* buffer, std::size_t size)>& read) {
  std::string bytes;
  char buffer[k_read_size];
  while (!request_complete(bytes)) {
    const long got = read(buffer, sizeof buffer);
    // What arrived before the end or error is kept and returned.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

bool request_complete(std::string_view bytes) {
  // The whole buffer is searched each time, so a blank line split across two reads is found. The
  // size is tested between reads: from 8191 bytes, one more read can reach 9215.
  return bytes.size() >= k_request_cap || bytes.find("\r\n\r\n") != std::string_view::npos;
}

std::string result_page(bool german, bool failed) {
  std::string_view heading, text;
  if (german) {
    heading = failed ? "Nicht angemeldet" : "Zur\u00fcck zu QEN";
    text = failed ? "Die Anmeldung hat nicht geklappt. Schlie\u00dfen Sie dieses Fenster \u2014 die QEN-App "
                    "sagt, warum."
                  : "Sie k\u00f6nnen dieses Fenster schlie\u00dfen und in der QEN-App weitermachen.";
  } else {
    heading = failed ? "Not signed in" : "Back to QEN";
    text = failed ? "Signing in did not work. Close this window \u2014 the QEN app says why."
                  : "You can close this window and carry on in the QEN app.";
  }
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  page += heading;
  page +=
      "</title><meta name=\"viewport\" content=\"width=device-width\"></head><body style=\"font:15px "
      "system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;color:#1f2937\"><main "
      "style=\"max-width:28rem;text-align:center\"><h1 style=\"font-size:20px\">";
  page += heading;
  page += "</h1><p>";
  page += text;
  page += "</p></main></body></html>";
  return page;
}

std::string answer(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // The length counts bytes, not characters: "ü" in UTF-8 adds two.
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string not_found_answer() { return answer("404 Not Found", ""); }

}  // namespace qen::sign_in
