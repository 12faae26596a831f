// Decoding and checking of application/x-www-form-urlencoded request bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accounts {

// The fields of one request in their order. A request has a handful, so a
// linear search beats a tree and its allocations.
class Form {
 public:
  using Field = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Field>::const_iterator;

  const_iterator find(std::string_view name) const {
    for (auto it = fields_.begin(); it != fields_.end(); ++it)
      if (it->first == name) return it;
    return fields_.end();
  }
  const_iterator end() const { return fields_.end(); }
  size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
  // Throws std::out_of_range when the field is absent.
  const std::string& at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("no field " + std::string(name));
    return it->second;
  }
  void emplace(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

// Fills out and returns "" on success, else says what was wrong: bad
// percent-encoding, text that is not UTF-8, a pair without "=", a field given twice.
std::string parse_form(std::string_view body, Form& out);

bool valid_utf8(std::string_view s);

// A whole number in 32 bits: optional minus sign, decimal digits, nothing else.
std::optional<int32_t> parse_int32(std::string_view s);

// Reads typed fields from a form and keeps the first problem found, so a
// handler reads everything it needs and then checks error() once.
class FieldReader {
 public:
  explicit FieldReader(const Form& form) : form_(form) {}

  // Required text of min_len..max_len bytes without control characters.
  std::string text(std::string_view name, size_t min_len, size_t max_len);
  // A name shown to other players: text, and no bidirectional embedding,
  // override or isolate characters, which could make it read as another.
  std::string display_name(std::string_view name, size_t min_len, size_t max_len);
  std::optional<std::string> optional_text(std::string_view name, size_t min_len, size_t max_len);
  int32_t number(std::string_view name);
  std::optional<int32_t> optional_number(std::string_view name);
  // 1..64 characters of [A-Za-z0-9_-].
  std::string optional_request_id(std::string_view name);
  // The address as given, checked for a plausible shape.
  std::string email(std::string_view name);

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

 private:
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  const Form& form_;
  std::string error_;
};

}  // namespace accounts
