/*
 * Turns a URL-encoded form body into checked fields. parse_form() splits, decodes and verifies
 * UTF-8 once for the whole body, and FieldReader then looks fields up by name and applies the
 * rules of each kind. Parsing stops at the first error and returns its message, empty on success.
 * The readers report through fail() and still return a value, so a result means something only
 * once the failure state has been checked.
 */
#include "services/accounts/form.h"

#include <charconv>

namespace accounts {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns false on a cut or non-hex escape, with out holding the part decoded so far. A literal
// plus must arrive as %2B, since a bare one becomes a space.
bool decode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the input: "%4" has size 2 and fails, "%41" has size 3 and
      // gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= in.size()) return false;
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

bool has_control(std::string_view s) {
  // Unsigned, because as signed chars the UTF-8 bytes from 0x80 up would be negative and count as
  // below 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string quoted(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

}  // namespace

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 130, then 8364, which
      // is U+20AC.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
      return false;
    i += len;
  }
  return true;
}

std::string parse_form(std::string_view body, Form& out) {
  out.clear();
  size_t pos = 0;
  // The last pair sets pos to size + 1, which ends the loop. An empty body yields one empty pair,
  // which is skipped, so it parses as a form without fields.
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(pos, end - pos);
    pos = end + 1;
    if (pair.empty()) continue;
    // Only the first "=" splits, so "a=b=c" is field a with value "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return "Malformed form: a field without \"=\"";
    std::string name, value;
    if (!decode(pair.substr(0, eq), name) || !decode(pair.substr(eq + 1), value))
      return "Malformed form: bad percent-encoding";
    // Checked after decoding, since escapes such as %FF can produce bytes that the raw body did
    // not show.
    if (!valid_utf8(name) || !valid_utf8(value)) return "Malformed form: text is not UTF-8";
    if (name.empty()) return "Malformed form: a field without a name";
    // Names are compared decoded, so "a=1&%61=2" counts as a duplicate. Fields stored before an
    // error stay in out.
    if (out.count(name)) return "Malformed form: field " + quoted(name) + " given twice";
    out.emplace(std::move(name), std::move(value));
  }
  return "";
}

// Takes an optional minus and decimal digits, nothing else: no plus sign, no spaces. Leading zeros
// pass, so "007" is 7.
std::optional<int32_t> parse_int32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t digits_from = s[0] == '-' ? 1 : 0;
  if (digits_from == s.size()) return std::nullopt;
  for (size_t i = digits_from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports overflow through ec: 2147483648 is refused, while -2147483648 still fits.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Nothing means the field is absent; a field that breaks a rule is reported but still returned.
// Lengths count UTF-8 bytes, not characters, so "é" uses two.
std::optional<std::string> FieldReader::optional_text(std::string_view name, size_t min_len,
                                                      size_t max_len) {
  auto it = form_.find(name);
  if (it == form_.end()) return std::nullopt;
  const std::string& v = it->second;
  if (v.size() < min_len) {
    fail(min_len == 1 ? "Field " + quoted(name) + " is empty"
                      : "Field " + quoted(name) + " is too short");
  } else if (v.size() > max_len) {
    fail("Field " + quoted(name) + " is too long");
  } else if (has_control(v)) {
    fail("Field " + quoted(name) + " holds control characters");
  }
  return v;
}

std::string FieldReader::text(std::string_view name, size_t min_len, size_t max_len) {
  auto v = optional_text(name, min_len, max_len);
  if (!v) {
    fail("Missing field " + quoted(name));
    return {};
  }
  return *v;
}

std::string FieldReader::display_name(std::string_view name, size_t min_len, size_t max_len) {
  std::string v = text(name, min_len, max_len);
  // U+202A..U+202E and U+2066..U+2069, as UTF-8: E2 80 AA..AE and E2 81 A6..A9.
  for (size_t i = 0; i + 2 < v.size(); ++i) {
    auto b1 = static_cast<unsigned char>(v[i + 1]), b2 = static_cast<unsigned char>(v[i + 2]);
    if (static_cast<unsigned char>(v[i]) == 0xe2 &&
        ((b1 == 0x80 && b2 >= 0xaa && b2 <= 0xae) || (b1 == 0x81 && b2 >= 0xa6 && b2 <= 0xa9))) {
      fail("Field " + quoted(name) + " holds bidirectional control characters");
      break;
    }
  }
  return v;
}

std::optional<int32_t> FieldReader::optional_number(std::string_view name) {
  auto it = form_.find(name);
  if (it == form_.end()) return std::nullopt;
  auto v = parse_int32(it->second);
  if (!v) {
    fail("Field " + quoted(name) + " must be a whole number in 32 bits");
    // Zero rather than nothing, so that number() does not also report the field as missing.
    return 0;
  }
  return v;
}

int32_t FieldReader::number(std::string_view name) {
  auto v = optional_number(name);
  if (!v) {
    fail("Missing field " + quoted(name));
    return 0;
  }
  return *v;
}

// Returns an empty string both for an absent field and for a bad one; only the bad one calls
// fail(). A field that is present but empty counts as bad.
std::string FieldReader::optional_request_id(std::string_view name) {
  auto it = form_.find(name);
  if (it == form_.end()) return {};
  const std::string& v = it->second;
  bool ok = !v.empty() && v.size() <= 64;
  for (char c : v)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-');
  if (!ok) fail("Field " + quoted(name) + " must be 1 to 64 of A-Z a-z 0-9 _ -");
  return ok ? v : std::string();
}

std::string FieldReader::email(std::string_view name) {
  std::string v = text(name, 3, 254);
  // Skips the shape test after an earlier failure, so a missing or overlong address does not get a
  // second message.
  if (!ok()) return v;
  size_t at = v.find('@');
  // Needs exactly one "@" with text on both sides and no space. "a@b" is the shortest that passes;
  // "ab@" fails as at + 1 equals the size. The domain needs no dot.
  bool shape = at != std::string::npos && at > 0 && at + 1 < v.size() &&
               v.find('@', at + 1) == std::string::npos && v.find(' ') == std::string::npos;
  if (!shape) fail("Field " + quoted(name) + " is not an e-mail address");
  return v;
}

}  // namespace accounts
