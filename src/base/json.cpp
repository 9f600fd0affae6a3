#include "base/json.hpp"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>

namespace qen::json {
namespace {

// Copying, comparing and writing a Json value recurse once per level, so a deeply nested text
// could overflow a worker thread's stack long after parsing. No record of this program comes
// near this depth.
constexpr std::size_t k_max_depth = 512;

// Objects this small are checked for a repeated key by a scan of their members; larger ones get a
// hash set, so that a text with one huge object stays linear instead of quadratic.
constexpr std::size_t k_scan_limit = 16;

std::string without_exception_id(const std::string& what) {
  // nlohmann's messages start with "[json.exception.<kind>.<id>] ", which tells a reader nothing.
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

// Builds the document itself instead of using nlohmann's DOM parser: that one inserts each member
// through ordered_map's linear search (quadratic on large objects) and silently lets a repeated
// key overwrite the first.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    auto& members = frame.container->get_ref<Json::object_t&>();
    if (members.size() < k_scan_limit) {
      for (const auto& member : members) {
        if (member.first == name) return duplicate(name);
      }
      if (members.size() + 1 == k_scan_limit) {
        for (const auto& member : members) frame.keys.insert(member.first);
        frame.keys.insert(name);
      }
    } else if (!frame.keys.insert(name).second) {
      return duplicate(name);
    }
    pending_key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = "invalid JSON: " + without_exception_id(e.what());
    return false;
  }

 private:
  struct Frame {
    Json* container;
    std::unordered_set<std::string> keys;  // filled only once the object outgrows a scan
  };

  // A child's pointer stays valid while it is open: nothing is added to its parent until it closes.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().container;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    // The key was checked for uniqueness already, so the member goes straight to the end.
    auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (frames_.size() >= k_max_depth) {
      error_ = "invalid JSON: nested deeper than " + std::to_string(k_max_depth) + " levels";
      return false;
    }
    Json* placed = place(std::move(container));
    frames_.push_back(Frame{placed, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  bool duplicate(const std::string& name) {
    error_ = "invalid JSON: key \"" + name + "\" given twice";
    return false;
  }

  Json root_;
  std::vector<Frame> frames_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  // nlohmann skips a leading byte order mark; a JSON text has none, and the page side's
  // JSON.parse rejects one too.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("invalid JSON: byte order mark");
  // nlohmann's lexer reads a NUL byte as the end of the input, so "{}\0garbage" would pass. A JSON
  // text has no raw NUL anywhere, not even inside a string.
  if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: NUL byte");
  StrictBuilder builder;
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
  } catch (const nlohmann::json::exception& e) {
    return fail("invalid JSON: " + without_exception_id(e.what()));
  }
  return builder.take_root();
}

std::string write_compact(const Json& value) {
  // Strings built from outside bytes may hold invalid UTF-8, on which dump() would throw by
  // default; each bad sequence is written as U+FFFD instead, so writing never fails.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Result<std::vector<Json>> record_fields(const Json& value, std::initializer_list<std::string_view> names,
                                        bool allow_positional) {
  std::vector<Json> fields;
  fields.reserve(names.size());
  if (value.is_object()) {
    for (std::string_view name : names) {
      auto it = value.find(name);
      if (it == value.end()) return fail("missing field \"" + std::string(name) + "\"");
      fields.push_back(*it);
    }
    return fields;
  }
  if (allow_positional && value.is_array()) {
    if (value.size() > names.size()) {
      return fail("expected an array of " + std::to_string(names.size()) + " elements");
    }
    std::size_t index = 0;
    for (std::string_view name : names) {
      if (index == value.size()) return fail("missing field \"" + std::string(name) + "\"");
      fields.push_back(value[index++]);
    }
    return fields;
  }
  return fail(allow_positional ? "expected an object or an array" : "expected an object");
}

}  // namespace qen::json
