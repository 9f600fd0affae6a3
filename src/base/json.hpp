#pragma once
// JSON on nlohmann-json, with the two things the records of this program need beyond the
// library's defaults: strict record reading and compact writing in member order.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qen {

// Member order is kept as written, so replies and files come out in the order their records list.
using Json = nlohmann::ordered_json;

namespace json {

// Parses one JSON text strictly: a key given twice in any object makes the text invalid, and
// nothing but white space may follow the value. Invalid input gives an error, never a throw.
Result<Json> parse_strict(std::string_view text);

// Compact text with no white space, members in their stored order.
std::string write_compact(const Json& value);

// The fields of a record, in the order of `names`: from an object (every name present; other
// members ignored) or, where a record may be given positionally, from an array of exactly as
// many elements. The error names the first missing field.
Result<std::vector<Json>> record_fields(const Json& value, std::initializer_list<std::string_view> names,
                                        bool allow_positional);

}  // namespace json
}  // namespace qen
