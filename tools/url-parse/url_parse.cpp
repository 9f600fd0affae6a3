// url-parse: reads JSON lines {"input": "...", "base": "..."} ("base" optional) and writes for each
// the parsed URL's href, origin and API getters as one JSON line, or {"failure": true}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

// ordered_json keeps insertion order, so the keys are printed in the order of these assignments.
nlohmann::ordered_json describe(const std::optional<qen::url::Url>& url) {
  nlohmann::ordered_json out;
  if (!url) {
    out["failure"] = true;
    return out;
  }
  out["href"] = url->href();
  out["origin"] = url->origin();
  out["protocol"] = url->protocol();
  out["username"] = url->username();
  out["password"] = url->password();
  out["host"] = url->host();
  out["hostname"] = url->hostname();
  out["port"] = url->port();
  out["pathname"] = url->pathname();
  out["search"] = url->search();
  out["hash"] = url->hash();
  return out;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // With cin untied, replies may stay buffered until the final flush; a caller should not wait for
  // one before sending its next line.
  std::cin.tie(nullptr);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::ordered_json out;
    // A bad line costs only its own reply: syntax errors, a missing input and wrong value types
    // all throw json::exception, and the loop goes on.
    try {
      const nlohmann::json request = nlohmann::json::parse(line);
      const auto& input = request.at("input").get_ref<const std::string&>();
      std::optional<qen::url::Url> url;
      // The const operator[] needs an existing key, so contains comes first. A null base counts as
      // none.
      if (request.contains("base") && !request["base"].is_null()) {
        url = qen::url::Url::parse(input, request["base"].get_ref<const std::string&>());
      } else {
        url = qen::url::Url::parse(input);
      }
      out = describe(url);
    } catch (const nlohmann::json::exception& e) {
      out = nlohmann::ordered_json{{"error", std::string("invalid request line: ") + e.what()}};
    }
    // Replaces invalid UTF-8 instead of throwing, which matters because this call is outside the
    // try block.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  std::cout.flush();
  return 0;
}
