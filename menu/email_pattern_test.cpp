// The e-mail check against the pattern it stands for: every case's expected
// answer, and for every case short enough the answer of the quoted pattern
// itself, run by a backtracking engine over the text's 16-bit units.
#include "menu/email_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace menu {
namespace {

// Exactly as the forms quote it.
constexpr const char* kQuoted =
    R"re(^((([a-z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])+(\.([a-z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])+)*)|((\x22)((((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(([\x01-\x08\x0b\x0c\x0e-\x1f\x7f]|\x21|[\x23-\x5b]|[\x5d-\x7e]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])|(\\([\x01-\x09\x0b\x0c\x0d-\x7f]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF]))))*(((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(\x22)))@((([a-z]|\d|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])|(([a-z]|\d|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])([a-z]|\d|-|\.|_|~|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])*([a-z]|\d|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])))\.)+(([a-z]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])|(([a-z]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])([a-z]|\d|-|\.|_|~|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])*([a-z]|[\u00A0-\uD7FF\uF900-\uFDCF\uFDF0-\uFFEF])))\.?$)re";

// UTF-8 to UTF-16 units, one unit per wchar_t; nullopt for text that is not
// strict UTF-8 (the oracle is asked only about text a form could hold).
std::optional<std::wstring> utf16_units(const std::string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // for ASCII in the test below.
    const auto c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes that should follow. A stray continuation byte (0x80 to
    // 0xBF) and anything from 0xF8 up give -1. Bad lead bytes such as 0xC0 or 0xF5 get through
    // here and are refused by the range test on the finished code point.
    const int n = c < 0x80    ? 0
                  : c >= 0xF8 ? -1
                  : c >= 0xF0 ? 3
                  : c >= 0xE0 ? 2
                  : c >= 0xC0 ? 1
                              : -1;
    // The lead byte and its n followers must all be present. A final 0xC3 leaves 1 byte with n =
    // 1, so 1 <= 1 refuses it before the loop reads past the end.
    if (n < 0 || s.size() - i <= static_cast<size_t>(n)) return std::nullopt;
    // Shifting the mask leaves the payload bits of the lead byte: 0x1F for n = 1, 0x0F for 2 and
    // 0x07 for 3. For C3 A9 that gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point that needs each length, indexed by n. The bytes C0 AE decode to
    // 0x2E, which is below 0x80, so this longer spelling of a dot is refused.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += n + 1;
    if (cp >= 0x10000) {
      // Splits a character above U+FFFF into a surrogate pair. U+1F600 leaves 0xF600, whose upper
      // bits 0x3D give D83D and lower bits 0x200 give DE00. Two units are written even where
      // wchar_t could hold the whole character, because the quoted pattern is judged on 16-bit
      // units.
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

// The quoted pattern's own answer (ECMAScript, no flags); only for short texts,
// as the backtracking engine recurses per character.
bool quoted_pattern_matches(const std::wstring& units) {
  static const std::string narrow(kQuoted);
  static const std::wregex re(std::wstring(narrow.begin(), narrow.end()));
  // A search suffices because the pattern carries its own ^ and $.
  return std::regex_search(units, re);
}

// text is a std::string and not a C string, because one case contains a NUL and others are built
// at run time.
struct Case {
  const char* what;
  std::string text;
  bool accepted;
};

TEST(EmailPattern, AnswersAsTheQuotedPatternOnEveryCase) {
  // 1 << 20 is 1,048,576 letters, enough to expose a matcher that recurses per character or takes
  // more than linear time.
  const std::string mb(1 << 20, 'a');
  const Case cases[] = {
      {"lower-case letters, digits and dots", "john.doe42@example.com", true},
      {"three-letter top label", "a.b.c@mail.org", true},
      {"capital in the local part", "John.doe@example.com", false},
      {"capital in the domain", "john@Example.com", false},
      {"capital in the top label", "john@example.Com", false},
      {"quoted local part with spaces and capitals", "\"John Doe\"@example.com", true},
      {"quoted local part with folding white space", "\"a\r\n b\"@example.com", true},
      {"two folding white spaces in a row", "\"a \r\n  \r\n b\"@example.com", false},
      {"quoted local part with an escaped quote", "\"a\\\"b\"@example.com", true},
      {"quoted local part with a bare carriage return", "\"a\rb\"@example.com", false},
      {"quoted local part with an escaped carriage return", "\"a\\\rb\"@example.com", true},
      {"quoted local part with a NUL", std::string("\"a\0b\"@example.com", 16), false},
      {"unclosed quote", "\"ab@example.com", false},
      {"every special character of an atom", "!#$%&'*+-/=?^_`{|}~@example.com", true},
      {"domain without a dot", "user@localhost", false},
      {"last label begins with a digit", "user@example.1com", false},
      {"last label ends with a digit", "user@example.com1", false},
      {"digit inside the last label", "user@example.c0m", true},
      {"first label begins with a digit", "user@1example.com", true},
      {"label begins with a hyphen", "user@-example.com", false},
      {"label ends with a hyphen", "user@example-.com", false},
      {"dot straight after the at sign", "user@.example.com", false},
      {"domain ending in two dots", "user@example.com..", false},
      {"single final dot", "user@example.com.", true},
      {"one-letter last label", "user@example.c", true},
      {"hyphen, underscore and tilde inside a label", "user@ex-am_p~le.com", true},
      {"two dots inside a label", "user@ex..ample.com", true},
      {"local part begins with a dot", ".user@example.com", false},
      {"local part ends with a dot", "user.@example.com", false},
      {"two dots in a row in the local part", "us..er@example.com", false},
      {"leading space", " user@example.com", false},
      {"trailing space", "user@example.com ", false},
      {"trailing line feed", "user@example.com\n", false},
      {"empty text", "", false},
      {"no local part", "@example.com", false},
      {"no domain", "user@", false},
      {"two at signs", "a@b@example.com", false},
      {"accented letters in the local part and the domain", "jos\u00e9@exa\u0301mple.com", true},
      {"accented capital (a wide-range character)", "\u00c9mile@example.com", true},
      {"letters of another script", "\u7528\u6237@\u4f8b\u5b50.\u4e2d\u56fd", true},
      {"no-break space, the first wide character", "a\u00a0b@example.com", true},
      {"U+D7FF, the end of the first wide range", "a\ud7ff@example.com", true},
      {"private use U+E000, between the wide ranges", "a\ue000@example.com", false},
      {"U+FDD0, between the wide ranges", "a\ufdd0@example.com", false},
      {"U+FFF0, above the wide ranges", "a\ufff0@example.com", false},
      {"astral character in the local part", "a\U0001F600@example.com", false},
      {"astral character in the domain", "a@exa\U0001F600mple.com", false},
      {"astral character in a quoted local part", "\"a\U0001F600\"@example.com", false},
      {"Arabic-Indic digit ends the last label", "a@example.co\u0660", true},
      {"invalid UTF-8 byte", "us\xffr@example.com", false},
      {"overlong encoding of a dot",
       "a\xc0\xae"
       "b@example.com",
       false},
      {"encoded surrogate", "a\xed\xa0\x80@example.com", false},
      {"truncated sequence at the end", "a@example.com\xc3", false},
      {"a megabyte local part", mb + "@example.com", true},
      {"a megabyte of atoms and dots",
       [&] {
         std::string s;
         // 1 << 19 rounds of two characters also make 1,048,576. The last dot stands right before
         // the at sign, so the text is refused, but only after the whole local part has been read.
         for (int i = 0; i < (1 << 19); ++i) s += "a.";
         return s + "@example.com";
       }(),
       false},
      {"a megabyte of folding white space", "\"" + std::string(1 << 20, ' ') + "\"@example.com",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(matches_email_pattern(c.text), c.accepted);
    const auto units = utf16_units(c.text);
    // Invalid UTF-8 gives no units, and the megabyte texts would recurse too deeply in the
    // backtracking engine. For both, the expected answer in the table is the only check.
    if (units && units->size() < 200) {
      // The quoted pattern is held against the table's answer, as the function under test is
      // above. A wrong expectation therefore fails here even if the function agrees with it.
      EXPECT_EQ(quoted_pattern_matches(*units), c.accepted);
    }
  }
}

}  // namespace
}  // namespace menu
