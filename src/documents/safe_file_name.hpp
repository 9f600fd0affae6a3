#pragma once
// File names from pages and downloads, made safe on Windows on every platform, so a copy or a
// download keeps the same name wherever the program runs.

#include <string>
#include <string_view>

namespace qen::documents {

// At most 120 characters whenever the extension is shorter than that: no path, none of the
// characters Windows forbids, no control or format characters (bidi controls among them, which
// would make a name show as another), no leading dots, no trailing dots or spaces,
// never a reserved device name; "document" when nothing is left. Bytes that form no UTF-8
// character count as forbidden ones.
std::string safe_file_name(std::string_view name);

struct StemAndExtension {
  std::string_view stem;
  std::string_view extension;  // with its dot; empty when the name has no dot
};
// Split at the last dot.
StemAndExtension split_extension(std::string_view name);

// Whether the safe file name of `name` ends in one of the document types.
bool is_document_name(std::string_view name);

}  // namespace qen::documents
