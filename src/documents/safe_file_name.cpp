#include "documents/safe_file_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace qen::documents {
namespace {

constexpr std::size_t k_max_chars = 120;

constexpr std::array<std::string_view, 22> k_reserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr std::array<std::string_view, 50> k_document_types = {
    "pdf",  "doc",   "docx",    "dot",  "dotx", "rtf", "xls",  "xlsx", "xlsb", "xlt", "xltx", "csv", "ppt",
    "pptx", "pps",   "ppsx",    "pot",  "potx", "vsd", "vsdx", "odt",  "ott",  "ods", "ots",  "odp", "otp",
    "odg",  "pages", "numbers", "key",  "txt",  "md",  "eml",  "msg",  "png",  "jpg", "jpeg", "gif", "bmp",
    "tif",  "tiff",  "webp",    "heic", "mp4",  "mov", "m4v",  "avi",  "mkv",  "mp3", "wav"};

// Decodes UTF-8; a byte that starts no well-formed character becomes `invalid`.
std::u32string decode(std::string_view bytes, char32_t invalid) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t length = b < 0x80                 ? 1
                         : b >= 0xC2 && b <= 0xDF ? 2
                         : b >= 0xE0 && b <= 0xEF ? 3
                         : b >= 0xF0 && b <= 0xF4 ? 4
                                                  : 0;
    if (length == 0 || i + length > bytes.size() || !text::is_valid_utf8(bytes.substr(i, length))) {
      out.push_back(invalid);
      ++i;
      continue;
    }
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) text::append_utf8(out, cp);
  return out;
}

// Unicode's format characters (general category Cf): invisible, and some of them reorder what
// follows, so a file manager would show "report\u202Efdp.exe" as "reportexe.pdf".
constexpr std::array<std::pair<char32_t, char32_t>, 21> k_format_characters = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool is_format_character(char32_t c) {
  return std::any_of(k_format_characters.begin(), k_format_characters.end(),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

bool is_replaced(char32_t c) {
  if (is_format_character(c)) return true;
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_reserved(std::u32string_view stem) {
  if (stem.size() > 4) return false;
  const std::string bytes = encode(stem);
  return std::any_of(k_reserved.begin(), k_reserved.end(),
                     [&](std::string_view r) { return text::equals_ignoring_ascii_case(bytes, r); });
}

bool is_dot_or_space(char32_t c) { return c == '.' || c == ' '; }

// Trims white space at both ends, then trailing dots and spaces, then leading dots. One round can
// uncover more (". x" leaves " x"; "x\u3000." leaves "x\u3000"), so it repeats until nothing
// changes: otherwise the result could still start or end in white space and a second pass would
// change it.
void trim_ends(std::u32string& s) {
  for (std::size_t before = s.size() + 1; before != s.size();) {
    before = s.size();
    while (!s.empty() && text::is_white_space(s.back())) s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && text::is_white_space(s[start])) ++start;
    s.erase(0, start);
    while (!s.empty() && is_dot_or_space(s.back())) s.pop_back();
    start = 0;
    while (start < s.size() && s[start] == '.') ++start;
    s.erase(0, start);
  }
}

}  // namespace

StemAndExtension split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string safe_file_name(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);

  std::u32string chars = decode(name, U'_');
  for (char32_t& c : chars) {
    if (is_replaced(c)) c = U'_';
  }
  trim_ends(chars);
  if (chars.empty()) return "document";

  const auto dot = chars.rfind(U'.');
  std::u32string stem = dot == std::u32string::npos ? chars : chars.substr(0, dot);
  const std::u32string extension = dot == std::u32string::npos ? std::u32string() : chars.substr(dot);

  if (is_reserved(stem)) stem.insert(stem.begin(), U'_');

  const std::size_t limit = extension.size() < k_max_chars ? k_max_chars - extension.size() : 1;
  if (stem.size() > limit) {
    stem.resize(limit);
    // Without an extension the cut is the name's end, which must not be a dot or a space
    // either (Windows drops them). The stem's first character is neither, so something is left.
    if (extension.empty()) {
      while (is_dot_or_space(stem.back()) || text::is_white_space(stem.back())) stem.pop_back();
    }
    // A long extension leaves a short stem, which the cut can make a device name ("COM1x").
    if (is_reserved(stem)) {
      stem.insert(stem.begin(), U'_');
      if (stem.size() > limit) stem.resize(limit);
    }
  }
  return encode(stem) + encode(extension);
}

bool is_document_name(std::string_view name) {
  const std::string safe = safe_file_name(name);
  const auto extension = split_extension(safe).extension;
  if (extension.empty()) return false;
  const auto type = extension.substr(1);
  return std::any_of(k_document_types.begin(), k_document_types.end(),
                     [&](std::string_view t) { return text::equals_ignoring_ascii_case(type, t); });
}

}  // namespace qen::documents
