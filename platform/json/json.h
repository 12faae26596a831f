// The JSON reader of the account service's replies. Every scalar is kept as
// its text: the number 1200 and the string "1200" read the same, and a number
// keeps the digits it was written with, whatever its size. Object members keep
// document order. A reply comes from outside, so the reader bounds what one
// document may cost: nesting depth and value count, both checked while
// parsing; nothing here recurses deeper than the depth bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// What one document may hold. At the defaults a document costs at most about
// its own length plus 100 bytes per value (6.5 MB for 65,536 values).
struct JsonLimits {
  size_t max_depth = 64;         // objects and arrays open at once
  size_t max_values = 1u << 16;  // values of every kind, containers included
};

class JsonValue {
 public:
  enum class Kind { null, boolean, number, string, object, array };

  // The document's top value, which must be an object or an array. On failure
  // `error` holds "no object or array found" for empty text or a scalar, or
  // what is wrong and where for badly formed JSON or a document past `limits`.
  static std::optional<JsonValue> parse(std::string_view text, std::string* error = nullptr,
                                        const JsonLimits& limits = {});

  Kind kind() const { return kind_; }
  bool is_object() const { return kind_ == Kind::object; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_scalar() const { return kind_ != Kind::object && kind_ != Kind::array; }

  // A member by key (the last of duplicates), nullptr when absent or not an object.
  const JsonValue* get(std::string_view key) const;
  // An array element or an object member's value by position, nullptr when out of range.
  const JsonValue* at(size_t index) const;
  // Elements of an array or members of an object.
  size_t size() const;
  const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }

  // The plain value: a scalar's text ("true", "false", "null" for those);
  // an object or array as compact JSON.
  std::string plain() const;
  // The JSON text form: a scalar between double quotes with quote, backslash,
  // backspace, tab, newline, form feed and carriage return escaped; an object
  // or array as compact JSON.
  std::string text_form() const;

  // By key: the plain value, none when absent; the text form, empty when absent.
  std::optional<std::string> plain(std::string_view key) const;
  std::string text_form(std::string_view key) const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::null;
  std::string text_;  // scalars
  std::vector<std::pair<std::string, JsonValue>>
      members_;  // objects (key, value); arrays ("", value)
};

// Whole numbers from decimal text: optional sign, blanks around allowed.
std::optional<int32_t> to_int32(std::string_view text);
// A single-precision number from decimal text, blanks around allowed.
std::optional<float> to_float(std::string_view text);
// Quotes and escapes a text as the JSON text form does.
std::string json_quote(std::string_view text);

}  // namespace platform
