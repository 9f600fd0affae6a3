/*
 * Checks the strict JSON parser, the compact writer and the reader of record fields. Most tests
 * run over tables: a text goes through parse_strict, and the result is either written back with
 * write_compact and compared as text, or its error text is searched for a fragment. The round trip
 * therefore checks parser and writer together, including the order of keys. The record_fields
 * cases also start from parse_strict, so their inputs have to be valid JSON. Large and deep inputs
 * are built by two small helpers, which put the limits on either side of a boundary.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qen::json {
namespace {

struct Case {
  std::string input;
  std::string expected;  // the compact rewrite, or a fragment of the error text
};

// googletest prints a case through this operator; PrintToString quotes the input and escapes
// control bytes, so inputs with NUL or line breaks stay readable in a failure.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << testing::PrintToString(c.input); }

// A depth of 3 gives [[[]]], which is valid JSON with exactly that many levels.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An object whose keys k0..k<count-1> are followed by `last` as one more key.
std::string object_with_keys(int count, const std::string& last) {
  // With a count of 2 and "k0" as the last key the text is {"k0":0,"k1":1,"k0":true}. The object
  // has a repeated key exactly when `last` is one of the numbered keys, and the repeat is always
  // the final member.
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + "\"" + last + "\":true}";
}

class ParseStrictAccepts : public testing::TestWithParam<Case> {};

TEST_P(ParseStrictAccepts, AndWritesCompactInStoredOrder) {
  Result<Json> parsed = parse_strict(GetParam().input);
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  EXPECT_EQ(write_compact(*parsed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Json, ParseStrictAccepts,
    testing::Values(Case{" {\"b\" : 1,\n\t\"a\" : [true, null, \"x\"]}\r\n ",
                         R"({"b":1,"a":[true,null,"x"]})"},
                    Case{"{\"url\":\"https://docs.example.org\"}", R"({"url":"https://docs.example.org"})"},
                    // the same key in different objects is no repetition
                    Case{R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})"},
                    Case{R"({"a":1,"ab":2,"A":3})", R"({"a":1,"ab":2,"A":3})"},
                    Case{"\"\\u00e9\\u2028\\/\"", "\"\xC3\xA9\xE2\x80\xA8/\""},
                    Case{"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
                    Case{"\"tab\\there\\u0001\"", R"("tab\there\u0001")"}, Case{"-0.5e2", "-50.0"},
                    Case{"18446744073709551615", "18446744073709551615"}, Case{"[]", "[]"}, Case{"{}", "{}"},
                    Case{nested_arrays(512), nested_arrays(512)},
                    Case{object_with_keys(40, "late"), object_with_keys(40, "late")}));

class ParseStrictRejects : public testing::TestWithParam<Case> {};

TEST_P(ParseStrictRejects, WithAnErrorValue) {
  Result<Json> parsed = parse_strict(GetParam().input);
  // The text after << is built only when the check fails, which is when a parsed value exists to
  // be written.
  ASSERT_FALSE(parsed.ok()) << write_compact(*parsed);
  EXPECT_NE(parsed.error_text().find(GetParam().expected), std::string::npos) << parsed.error_text();
}

// The repeat is the 16th member when the count is 15 and the 17th when it is 16. "k0" repeats the
// oldest key and "k15" the one directly before it, so both ends of the remembered keys are looked
// up.
INSTANTIATE_TEST_SUITE_P(
    Duplicates, ParseStrictRejects,
    testing::Values(Case{R"({"url":"a","url":"b"})", "key \"url\" given twice"},
                    Case{R"({"url":"a","x":1,"url":"a"})", "given twice"},
                    Case{R"([1,{"a":{"b":1,"b":2}}])", "key \"b\" given twice"},
                    // escapes are compared after decoding
                    Case{R"({"a":1,"\u0061":2})", "key \"a\" given twice"},
                    // repeats found by the scan, at the switch to the hash set, and by the hash set
                    Case{object_with_keys(15, "k0"), "key \"k0\" given twice"},
                    Case{object_with_keys(16, "k0"), "key \"k0\" given twice"},
                    Case{object_with_keys(16, "k15"), "key \"k15\" given twice"},
                    Case{object_with_keys(1000, "k999"), "key \"k999\" given twice"}));

// Inputs with a NUL are built with an explicit length, as a plain literal would end at the NUL and
// leave valid JSON such as {}. 1e400 has correct syntax but is beyond the range of a double. The
// 100000 open brackets are never closed, yet the error must name the depth, so the limit has to be
// noticed before the end of the input.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ParseStrictRejects,
    testing::Values(Case{"", "invalid JSON"}, Case{" \n ", "invalid JSON"}, Case{"{} x", "invalid JSON"},
                    Case{"{}{}", "invalid JSON"}, Case{"1 2", "invalid JSON"}, Case{"[1,]", "invalid JSON"},
                    Case{"{\"a\":1,}", "invalid JSON"}, Case{"{'a':1}", "invalid JSON"},
                    // white space beyond JSON's four characters
                    Case{"{}\v", "invalid JSON"}, Case{"{}\xC2\xA0", "invalid JSON"},
                    Case{std::string("{}\0", 3), "NUL byte"}, Case{std::string("[1]\0[2]", 7), "NUL byte"},
                    Case{std::string("\"a\0\"", 4), "NUL byte"}, Case{"\xEF\xBB\xBF{}", "byte order mark"},
                    Case{"/* c */ {}", "invalid JSON"}, Case{"{} // c", "invalid JSON"},
                    Case{"NaN", "invalid JSON"}, Case{"1e400", "invalid JSON"}, Case{"01", "invalid JSON"},
                    Case{"\"\xFF\"", "invalid JSON"}, Case{"\"\xC0\xAF\"", "invalid JSON"},
                    Case{"\"\\ud800\"", "invalid JSON"}, Case{"\"a\nb\"", "invalid JSON"},
                    Case{nested_arrays(513), "nested deeper than 512 levels"},
                    Case{std::string(100000, '['), "nested deeper"}));

TEST(ParseStrict, ErrorTextHasNoLibraryPrefix) {
  Result<Json> parsed = parse_strict("[1,");
  ASSERT_FALSE(parsed.ok());
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the prefix.
  EXPECT_EQ(parsed.error_text().rfind("invalid JSON: ", 0), 0u) << parsed.error_text();
  EXPECT_EQ(parsed.error_text().find("[json.exception"), std::string::npos) << parsed.error_text();
}

TEST(ParseStrict, KeepsAllMembersOfALargeObjectInOrder) {
  Result<Json> parsed = parse_strict(object_with_keys(50000, "end"));
  ASSERT_TRUE(parsed.ok()) << parsed.error_text();
  // 50000 numbered keys and "end" make 50001 members.
  ASSERT_EQ(parsed->size(), 50001u);
  EXPECT_EQ(parsed->begin().key(), "k0");
  // Positions count from zero, so 49999 steps from the first member reach the last numbered key,
  // just before "end".
  EXPECT_EQ(std::next(parsed->begin(), 49999).key(), "k49999");
  EXPECT_EQ((*parsed)["k123"], 123);
  EXPECT_EQ((*parsed)["end"], true);
}

TEST(WriteCompact, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = Json::object();
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape. The value holds a lone invalid byte and a three-byte character cut after two bytes;
  // each becomes one U+FFFD, written EF BF BD.
  value["name"] = std::string(
      "a\xFF"
      "b\xE2\x82");
  value["ok"] = "\xC3\xA9";
  EXPECT_EQ(write_compact(value),
            "{\"name\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\",\"ok\":\"\xC3\xA9\"}");
}

TEST(WriteCompact, KeepsInsertionOrderOfBuiltObjects) {
  Json value = Json::object();
  // The keys are added out of alphabetical order, so a writer that sorted them would put
  // defaultOrigin first and fail.
  value["origin"] = "https://a.example";
  value["defaultOrigin"] = "https://b.example";
  value["isDefault"] = false;
  EXPECT_EQ(write_compact(value),
            R"({"origin":"https://a.example","defaultOrigin":"https://b.example","isDefault":false})");
}

struct FieldsCase {
  std::string input;
  bool allow_positional;
  std::string expected;  // the fields written compactly, joined by '|', or the error text
};

std::ostream& operator<<(std::ostream& os, const FieldsCase& c) {
  // The same input appears with both settings, so the setting is printed to tell the cases apart.
  return os << c.input << (c.allow_positional ? " (positional allowed)" : "");
}

class RecordFields : public testing::TestWithParam<FieldsCase> {};

TEST_P(RecordFields, TakesNamedOrPositionalFields) {
  Result<Json> value = parse_strict(GetParam().input);
  ASSERT_TRUE(value.ok()) << value.error_text();
  // The list of names sets the order of the result, whatever the order of the members in the
  // object.
  Result<std::vector<Json>> fields =
      record_fields(*value, {"version", "start", "files"}, GetParam().allow_positional);
  std::string got;
  if (fields) {
    // The bar goes in before every field but the first, so three fields read like "1"|null|["a"].
    for (const Json& field : *fields) got += (got.empty() ? "" : "|") + write_compact(field);
  } else {
    got = fields.error_text();
  }
  EXPECT_EQ(got, GetParam().expected);
}

// Allowing positions does not forbid names: an object is still read by name. An array that is too
// short is reported by the first field it lacks, one that is too long by the expected count, and
// the error for a plain value names only the forms that were allowed.
INSTANTIATE_TEST_SUITE_P(Json, RecordFields,
                         testing::Values(
                             // by name, in the order asked for, other members ignored
                             FieldsCase{R"({"files":["a"],"x":0,"start":null,"version":"1"})", false,
                                        R"("1"|null|["a"])"},
                             FieldsCase{R"({"version":"1","files":[]})", true, "missing field \"start\""},
                             FieldsCase{R"({"start":1})", false, "missing field \"version\""},
                             FieldsCase{R"(["1",null,["a"]])", true, R"("1"|null|["a"])"},
                             FieldsCase{R"(["1",null])", true, "missing field \"files\""},
                             FieldsCase{R"(["1",null,[],4])", true, "expected an array of 3 elements"},
                             FieldsCase{R"(["1",null,["a"]])", false, "expected an object"},
                             FieldsCase{R"("1")", true, "expected an object or an array"},
                             FieldsCase{"null", false, "expected an object"}));

}  // namespace
}  // namespace qen::json
