#include "platform/error_page.hpp"

#include "url/url.hpp"

namespace qen::platform {

std::string error_page_address(std::string_view builtin_origin, const LoadFailure& failure) {
  std::vector<std::pair<std::string, std::string>> query{{"address", failure.address}};
  switch (failure.kind) {
    case LoadFailure::Kind::engine:
      query.emplace_back("reason", failure.reason);
      break;
    case LoadFailure::Kind::timeout:
      query.emplace_back("kind", "timeout");
      break;
    case LoadFailure::Kind::blocked:
      query.emplace_back("kind", "blocked");
      break;
  }
  return std::string(builtin_origin) + std::string(k_error_page_path) + "?" +
         url::serialize_form_urlencoded(query);
}

std::optional<std::string> retry_address(std::string_view shown, std::string_view builtin_origin) {
  auto page = url::Url::parse(shown);
  if (!page || page->tuple_origin() != builtin_origin || page->pathname() != k_error_page_path) {
    return std::nullopt;
  }
  std::string_view search = page->search();
  if (search.starts_with('?')) search.remove_prefix(1);
  for (const auto& [name, value] : url::parse_form_urlencoded(search)) {
    if (name != "address") continue;
    auto target = url::Url::parse(value);
    if (!target || (target->scheme() != "http" && target->scheme() != "https")) return std::nullopt;
    return target->href();
  }
  return std::nullopt;
}

}  // namespace qen::platform
