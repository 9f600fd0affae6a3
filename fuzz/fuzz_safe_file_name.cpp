// Whatever name a page or a download gives, the safe file name is short, has none of the
// characters Windows refuses, is never a device name, and is its own safe file name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "documents/safe_file_name.hpp"

namespace {

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool is_reserved(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string safe = qen::documents::safe_file_name(name);
  if (safe.empty() || !qen::text::is_valid_utf8(safe)) std::abort();
  const auto [stem, extension] = qen::documents::split_extension(safe);
  if (characters(extension) < 120 && characters(safe) > 120) std::abort();
  for (std::size_t i = 0; i < safe.size(); ++i) {
    const auto b = static_cast<unsigned char>(safe[i]);
    if (b < 0x20 || b == 0x7F ||
        std::string_view("\"*:<>?|/\\").find(static_cast<char>(b)) != std::string_view::npos)
      std::abort();
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < safe.size() && static_cast<unsigned char>(safe[i + 1]) <= 0x9F) std::abort();
  }
  if (safe.front() == '.' || safe.back() == '.' || safe.back() == ' ') std::abort();
  if (is_reserved(stem)) std::abort();
  if (qen::documents::safe_file_name(safe) != safe) std::abort();
  return 0;
}
