/*
 * Builds the error page's address around a record's secret, recognises that address when a view
 * shows it, and turns the record into the page's JSON or an address to retry. error_page_address
 * and shows_failure must agree on origin, path and fragment, or a failure's own page would go
 * unrecognised.
 */
#include "platform/error_page.hpp"

#include "base/json.hpp"
#include "url/url.hpp"

namespace qen::platform {

std::string error_page_address(std::string_view builtin_origin, std::string_view secret) {
  return std::string(builtin_origin) + std::string(k_error_page_path) + "#" + std::string(secret);
}

bool shows_failure(std::string_view shown, std::string_view builtin_origin, std::string_view secret) {
  if (secret.empty()) return false;
  auto page = url::Url::parse(shown);
  // The fragment is compared as the parser returns it, so a secret must hold only characters that
  // URL parsing leaves alone: a space would come back as %20 and never match.
  return page && page->tuple_origin() == builtin_origin && page->pathname() == k_error_page_path &&
         page->search().empty() && page->hash() == "#" + std::string(secret);
}

namespace {

const char* kind_name(LoadFailure::Kind kind) {
  switch (kind) {
    case LoadFailure::Kind::engine:
      return "engine";
    case LoadFailure::Kind::timeout:
      return "timeout";
    case LoadFailure::Kind::blocked:
      return "blocked";
    case LoadFailure::Kind::name_not_found:
      return "name";
    case LoadFailure::Kind::refused:
      return "refused";
    case LoadFailure::Kind::tls:
      return "tls";
  }
  // Reached only by a value outside the enumerators, since the switch names each of them.
  return "engine";
}

}  // namespace

std::string failure_record_json(const LoadFailure& failure) {
  Json record = Json::object();
  record["address"] = failure.address;
  record["kind"] = kind_name(failure.kind);
  if (!failure.reason.empty()) record["reason"] = failure.reason;
  record["own"] = failure.own;
  return json::write_compact(record);
}

std::optional<std::string> retry_address(const LoadFailure& failure) {
  auto target = url::Url::parse(failure.address);
  if (!target || (target->scheme() != "http" && target->scheme() != "https")) return std::nullopt;
  return target->href();
}

}  // namespace qen::platform
