// The headers of a document hand-over, as bytes a page could send: either a hand-over whose
// identifiers are directory-safe and whose file name is a safe document name, or the first
// failing step's error text. The input is the three header values separated by NUL bytes; a value
// left out is an absent header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document_store.hpp"
#include "documents/safe_file_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const char* const names[] = {"x-qen-document", "x-qen-version", "x-qen-file-name"};
  qen::platform::CommandCall call;
  auto& headers = call.headers;
  for (const char* name : names) {
    if (input.empty()) break;
    const auto end = input.find('\0');
    headers.emplace_back(name, std::string(input.substr(0, end)));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const auto result = qen::documents::read_hand_over(call);
  if (!result) {
    const std::string& e = result.error_text();
    if (e != "missing x-qen-document" && e != "missing x-qen-version" && e != "missing x-qen-file-name" &&
        e != "invalid file name" && e != "invalid id" && e != "not-a-document")
      std::abort();
    return 0;
  }
  if (headers.size() != 3) std::abort();
  for (const auto& [name, value] : headers) {
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if (b != '\t' && (b < 0x20 || b > 0x7E)) std::abort();
    }
  }
  if (!qen::documents::is_identifier(result->id) || !qen::documents::is_identifier(result->version))
    std::abort();
  if (result->id != headers[0].second || result->version != headers[1].second) std::abort();
  if (qen::documents::safe_file_name(result->file_name) != result->file_name) std::abort();
  if (!qen::documents::is_document_name(result->file_name)) std::abort();
  return 0;
}
