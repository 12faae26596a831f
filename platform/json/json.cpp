#include "platform/json/json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace platform {

// Builds JsonValue trees from the parser's events, keeping number texts.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<JsonValue> root;
  std::string error;

  bool null() override { return scalar(JsonValue::Kind::null, "null"); }
  bool boolean(bool v) override { return scalar(JsonValue::Kind::boolean, v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override {
    return scalar(JsonValue::Kind::number, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar(JsonValue::Kind::number, std::to_string(v));
  }
  bool number_float(number_float_t, const string_t& s) override {
    return scalar(JsonValue::Kind::number, s);
  }
  bool string(string_t& v) override { return scalar(JsonValue::Kind::string, std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::Kind::object); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  struct Open {
    JsonValue value;
    std::string key;  // the key this value goes under in its parent
  };

  bool scalar(JsonValue::Kind kind, std::string text) {
    JsonValue v;
    v.kind_ = kind;
    v.text_ = std::move(text);
    return place(std::move(v), std::move(key_));
  }
  bool open(JsonValue::Kind kind) {
    Open o;
    o.value.kind_ = kind;
    o.key = std::move(key_);
    stack_.push_back(std::move(o));
    return true;
  }
  bool close() {
    Open o = std::move(stack_.back());
    stack_.pop_back();
    return place(std::move(o.value), std::move(o.key));
  }
  bool place(JsonValue v, std::string key) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    auto& parent = stack_.back().value;
    if (parent.kind_ == JsonValue::Kind::object) {
      parent.members_.emplace_back(std::move(key), std::move(v));
    } else {
      parent.members_.emplace_back(std::string(), std::move(v));
    }
    return true;
  }

  std::vector<Open> stack_;
  std::string key_;
};

std::optional<JsonValue> JsonValue::parse(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<JsonValue> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  JsonBuilder b;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
  if (!ok || !b.root) {
    // Empty or blank text is "nothing found" rather than a parse error.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return fail("no object or array found");
    return fail(b.error.empty() ? "badly formed JSON" : b.error);
  }
  if (b.root->is_scalar()) return fail("no object or array found");
  return std::move(b.root);
}

const JsonValue* JsonValue::get(std::string_view key) const {
  if (kind_ != Kind::object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

const JsonValue* JsonValue::at(size_t index) const {
  if (is_scalar() || index >= members_.size()) return nullptr;
  return &members_[index].second;
}

size_t JsonValue::size() const {
  return is_scalar() ? 0 : members_.size();
}

std::string JsonValue::plain() const {
  if (is_scalar()) return text_;
  std::string out(1, is_object() ? '{' : '[');
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i) out += ',';
    if (is_object()) out += json_quote(members_[i].first) + ':';
    const JsonValue& v = members_[i].second;
    if (v.kind_ == Kind::string) {
      out += json_quote(v.text_);
    } else {
      out += v.plain();
    }
  }
  out += is_object() ? '}' : ']';
  return out;
}

std::string JsonValue::text_form() const {
  return is_scalar() ? json_quote(text_) : plain();
}

std::optional<std::string> JsonValue::plain(std::string_view key) const {
  const JsonValue* v = get(key);
  if (!v) return std::nullopt;
  return v->plain();
}

std::string JsonValue::text_form(std::string_view key) const {
  const JsonValue* v = get(key);
  return v ? v->text_form() : std::string();
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

namespace {
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<int32_t> to_int32(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > int64_t{1} << 32) return std::nullopt;
  }
  if (negative) n = -n;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(n);
}

std::optional<float> to_float(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace platform
