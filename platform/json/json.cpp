/*
 * Turns JSON text into a tree of JsonValue nodes and writes such trees back as text.
 * JsonValue::parse screens out blank input and hands the rest to a single-use parser, which moves
 * one position through the text, keeps the open containers on a stack and attaches each finished
 * value to the container on top, or makes it the root. The first error ends the parse and is the
 * one reported. Scalars stay text in the tree, so turning them into numbers is a separate step
 * that callers take with to_int32 or to_float.
 */
#include "platform/json/json.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

namespace platform {

// A strict RFC 8259 parser that builds the tree with an explicit stack, so a
// deeply nested document costs no native stack, and that keeps every number's
// text as written ("-0", "1e400" and 400-digit integers included).
class JsonParser {
 public:
  JsonParser(std::string_view text, const JsonLimits& limits) : s_(text), limits_(limits) {}

  // Alternates between wanting a value and having just finished one. For `[1,2]`: the bracket
  // opens and a value is still wanted, 1 is placed, the comma asks for another, 2 is placed, the
  // closing bracket empties the stack, and the end of the text returns the root.
  std::optional<JsonValue> run(std::string& error) {
    bool want_value = true;  // false: a value just ended
    for (;;) {
      blanks();
      if (want_value) {
        if (!value()) break;
        // After a scalar or an empty container a separator or closer must follow; after a
        // container with content, its first value.
        want_value = just_opened_;
      } else if (open_.empty()) {
        if (i_ == s_.size()) return std::move(root_);
        fail("text after the end of the document");
        break;
      } else if (at(',')) {
        ++i_;
        // The next key is read right after the comma, so `{"a":1,}` fails here on the brace. In an
        // array, `[1,]` fails in value() instead.
        if (open_.back().value.kind_ == JsonValue::Kind::object && !member_key()) break;
        want_value = true;
      } else if (at(closer(open_.back().value.kind_))) {
        ++i_;
        close();
      } else {
        fail(open_.back().value.kind_ == JsonValue::Kind::object ? "expected ',' or '}'"
                                                                 : "expected ',' or ']'");
        break;
      }
    }
    error = std::move(error_);
    return std::nullopt;
  }

 private:
  // An open container is owned by the stack and moves into its parent only when it closes, so no
  // pointer into a growing members_ vector is ever held.
  struct Open {
    JsonValue value;
    std::string key;  // the key this value goes under in its parent
  };

  static char closer(JsonValue::Kind kind) { return kind == JsonValue::Kind::object ? '}' : ']'; }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  // Returns false so that callers can return its result directly. The position is taken at the
  // time of the call, so i_ must still be at the offending byte.
  bool fail(std::string_view why) {
    if (error_.empty()) {
      error_ = std::string(why) +
               (i_ < s_.size() ? " at byte " + std::to_string(i_) : " at the end of the text");
    }
    return false;
  }

  // Runs before a value is stored, which keeps the tree within the limit. With max_values 3,
  // `[1,2]` passes as one array plus two numbers, and `[1,2,3]` fails at its fourth value.
  bool count() {
    if (++values_ <= limits_.max_values) return true;
    return fail("more than " + std::to_string(limits_.max_values) + " values");
  }

  // One value at i_: a scalar is placed at once; a container is opened, and
  // an empty one closed again.
  bool value() {
    just_opened_ = false;
    if (i_ >= s_.size()) return fail("expected a value");
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      // Checked before the push: with 64 containers open, the next bracket is refused.
      if (open_.size() >= limits_.max_depth)
        return fail("nesting deeper than " + std::to_string(limits_.max_depth) + " levels");
      if (!count()) return false;
      ++i_;
      Open o;
      o.value.kind_ = c == '{' ? JsonValue::Kind::object : JsonValue::Kind::array;
      // The key has to move into the stack entry now, because the container's own members will
      // reuse key_.
      o.key = std::move(key_);
      open_.push_back(std::move(o));
      blanks();
      // An empty container is closed here, since run() would otherwise demand a first value and
      // reject `[]`.
      if (at(closer(open_.back().value.kind_))) {
        ++i_;
        close();
        return true;
      }
      if (c == '{' && !member_key()) return false;
      just_opened_ = true;
      return true;
    }
    if (!count()) return false;
    JsonValue v;
    if (c == '"') {
      v.kind_ = JsonValue::Kind::string;
      if (!string(v.text_)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind_ = JsonValue::Kind::number;
      if (!number(v.text_)) return false;
    } else if (!literal(v)) {
      return false;
    }
    place(std::move(v), std::move(key_));
    return true;
  }

  // `"key" :` of an object member.
  bool member_key() {
    blanks();
    if (!at('"')) return fail("expected a member name");
    if (!string(key_)) return false;
    blanks();
    if (!at(':')) return fail("expected ':'");
    ++i_;
    return true;
  }

  void close() {
    // Moved out and popped before place() runs, so that the top of the stack is then the parent.
    Open o = std::move(open_.back());
    open_.pop_back();
    place(std::move(o.value), std::move(o.key));
  }
  void place(JsonValue v, std::string key) {
    if (open_.empty()) {
      root_ = std::move(v);
      return;
    }
    auto& parent = open_.back().value;
    // Array elements must have an empty key, and key_ may hold unspecified text after having been
    // moved from.
    if (parent.kind_ != JsonValue::Kind::object) key.clear();
    parent.members_.emplace_back(std::move(key), std::move(v));
  }

  bool literal(JsonValue& v) {
    for (const auto& [word, kind] : {std::pair{std::string_view("true"), JsonValue::Kind::boolean},
                                     std::pair{std::string_view("false"), JsonValue::Kind::boolean},
                                     std::pair{std::string_view("null"), JsonValue::Kind::null}}) {
      // Only the word itself is matched: in `[trueX]` the literal is accepted and run() then
      // rejects the X.
      if (s_.substr(i_, word.size()) == word) {
        v.kind_ = kind;
        v.text_ = word;
        i_ += word.size();
        return true;
      }
    }
    return fail("unexpected character");
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
  bool number(std::string& out) {
    const size_t begin = i_;
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    auto digits = [&] {
      if (!digit()) return false;
      while (digit()) ++i_;
      return true;
    };
    if (at('-')) ++i_;
    // A leading zero stands alone. In `[01]` the number ends after the 0, and run() fails at the 1
    // because it expects a comma or bracket.
    if (at('0')) {
      ++i_;
    } else if (!digits()) {
      return fail("expected a digit");
    }
    if (at('.')) {
      ++i_;
      if (!digits()) return fail("expected a digit");
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return fail("expected a digit");
    }
    // The text is copied without conversion, so nothing can round or overflow.
    out.assign(s_.substr(begin, i_ - begin));
    return true;
  }

  // Expects i_ at the opening quote and leaves it just past the closing one. `out` receives the
  // decoded text, not the escapes.
  bool string(std::string& out) {
    out.clear();
    ++i_;  // the opening quote
    for (;;) {
      // Plain ASCII is copied a run at a time; the loop stops at bytes that need a decision.
      const size_t run = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (i_ >= s_.size()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        if (!utf8(out)) return false;
      } else if (!escape(out)) {
        return false;
      }
    }
  }

  // One UTF-8 sequence, well formed (no overlong forms, surrogates or values past U+10FFFF).
  bool utf8(std::string& out) {
    // Past the end this yields 0, which is no valid continuation byte, so a sequence cut short
    // fails the range checks without a length test.
    const auto b = [&](size_t k) {
      return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : 0;
    };
    const unsigned char c = b(0);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // Lead bytes C0 and C1 could only begin overlong forms, so they fall through to the error. The
    // narrowed second-byte ranges do the rest: E0 80 is overlong, ED A0 would be a surrogate, and
    // F4 90 lies past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fail("invalid UTF-8");
    }
    if (b(1) < lo || b(1) > hi) return fail("invalid UTF-8");
    for (size_t k = 2; k < len; ++k)
      if (b(k) < 0x80 || b(k) > 0xBF) return fail("invalid UTF-8");
    out.append(s_.substr(i_, len));
    i_ += len;
    return true;
  }

  bool escape(std::string& out) {
    ++i_;  // the backslash
    if (i_ >= s_.size()) return fail("unterminated string");
    const char c = s_[i_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        // Steps back so that the message points at the bad letter: `["\x"]` reports byte 3.
        --i_;
        return fail("invalid escape");
    }
    uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // A low surrogate is valid only as the second half of a pair, which the next branch reads
    // itself.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (s_.substr(i_, 2) != "\\u") return fail("lone high surrogate");
      i_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone high surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Adds digits onto cp, so the caller must pass it as zero. The end of the text reads as '\0',
  // which is no hex digit and fails like any other wrong character.
  bool hex4(uint32_t& cp) {
    for (int k = 0; k < 4; ++k, ++i_) {
      const char h = i_ < s_.size() ? s_[i_] : '\0';
      int d = -1;
      if (h >= '0' && h <= '9') d = h - '0';
      if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      if (d < 0) return fail("expected four hex digits");
      cp = cp * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  // Splits the code point into groups of six bits from the low end. U+00E9 becomes C3 A9, and
  // U+1F600 becomes F0 9F 98 80.
  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Only views the caller's text; whatever enters the tree is copied, so the tree may outlive that
  // text.
  std::string_view s_;
  const JsonLimits& limits_;
  size_t i_ = 0;
  size_t values_ = 0;
  bool just_opened_ = false;  // the last value() opened a container that wants its first value
  std::vector<Open> open_;
  std::string key_;  // the member name read for the value that follows
  std::optional<JsonValue> root_;
  std::string error_;
};

std::optional<JsonValue> JsonValue::parse(std::string_view text, std::string* error,
                                          const JsonLimits& limits) {
  auto fail = [&](std::string why) -> std::optional<JsonValue> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  // Empty or blank text is "nothing found" rather than a parse error.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return fail("no object or array found");
  // A byte order mark before the document is allowed, as most readers allow it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string why;
  // Byte positions in the message count from after a removed byte order mark.
  auto root = JsonParser(text, limits).run(why);
  if (!root) return fail(std::move(why));
  // Tested only once the whole text has parsed, so `42` gets this message while `42 x` gets the
  // parser's.
  if (root->is_scalar()) return fail("no object or array found");
  return root;
}

// A linear search from the back, which makes the last duplicate win: for `{"a":1,"a":2}` it finds
// 2, though size() is 2 and members() holds both. The pointer refers into this tree and must not
// outlive it.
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

namespace {
// json_quote, and every other control character as \u00XX, so that a
// container's plain value is JSON that reads back the same.
std::string compact_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : json_quote(text)) {
    // Without the unsigned cast, UTF-8 bytes could compare as negative and be escaped by mistake.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

// Strings are bare at the top but quoted inside a container, where the result has to be JSON. The
// recursion goes as deep as the tree, which the depth limit given to parse() bounds.
std::string JsonValue::plain() const {
  if (is_scalar()) return text_;
  std::string out(1, is_object() ? '{' : '[');
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i) out += ',';
    if (is_object()) out += compact_quote(members_[i].first) + ':';
    const JsonValue& v = members_[i].second;
    if (v.kind_ == Kind::string) {
      out += compact_quote(v.text_);
    } else {
      out += v.plain();
    }
  }
  out += is_object() ? '}' : ']';
  return out;
}

// A scalar number is quoted as well, so 1200 gives "1200" with quotes, while numbers inside a
// container stay unquoted.
std::string JsonValue::text_form() const {
  return is_scalar() ? json_quote(text_) : plain();
}

// Keeps an absent key apart from a member whose text is empty.
std::optional<std::string> JsonValue::plain(std::string_view key) const {
  const JsonValue* v = get(key);
  if (!v) return std::nullopt;
  return v->plain();
}

std::string JsonValue::text_form(std::string_view key) const {
  const JsonValue* v = get(key);
  return v ? v->text_form() : std::string();
}

// Control characters other than the five cases below pass through unchanged, so the result is not
// strict JSON for them; compact_quote covers those.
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
  // Catches blank text as well as a lone sign.
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    // Checking after each digit keeps n * 10 far inside 64 bits however long the text is. Leading
    // zeros add nothing, so 0000000000012 still reads as 12.
    if (n > int64_t{1} << 32) return std::nullopt;
  }
  // Negating in 64 bits lets -2147483648 through while 2147483648 is refused.
  if (negative) n = -n;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(n);
}

std::optional<float> to_float(std::string_view text) {
  std::string_view s = trim(text);
  // from_chars does not accept a leading plus, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // All of the text must be used, so `12x` is refused. from_chars also reads words such as "inf"
  // and "nan", which the finite test turns away.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace platform
