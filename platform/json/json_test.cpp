/*
 * Pins down what the JSON reader accepts, what it keeps and what it writes back. Handwritten cases
 * cover the edges: number spelling, size limits, escapes, lookups and conversion to numbers. For
 * validity as a whole, one test feeds fixed and randomly damaged documents to both this reader and
 * nlohmann's and demands the same verdict and the same content; same() and random_document() exist
 * for that comparison.
 */
#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace platform {
namespace {

TEST(JsonTest, NumberAndStringWithTheSameDigitsReadTheSame) {
  auto doc =
      JsonValue::parse(R"({"a": 1200, "b": "1200", "c": 66.70, "d": -5, "e": true, "f": null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->plain("a"), "1200");
  EXPECT_EQ(doc->plain("b"), "1200");
  // The text form quotes scalars of either kind, so the number and the string cannot be told apart
  // by it.
  EXPECT_EQ(doc->text_form("a"), doc->text_form("b"));
  EXPECT_EQ(doc->plain("c"), "66.70");  // a number keeps the digits it was written with
  EXPECT_EQ(doc->plain("d"), "-5");
  EXPECT_EQ(doc->plain("e"), "true");
  EXPECT_EQ(doc->plain("f"), "null");
}

// A double ends near 1.8e308, so both 1e400 and the 400-digit integers would be lost if the reader
// converted them.
TEST(JsonTest, NumbersKeepTheirTextEvenPastWhatADoubleHolds) {
  const std::string huge(400, '7');
  auto doc = JsonValue::parse(R"({"z": -0, "big": 1e400, "small": -1E-400, "long": )" + huge +
                              R"(, "neg": -)" + huge + R"(, "Chips": 5})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->plain("z"), "-0");
  EXPECT_EQ(doc->plain("big"), "1e400");
  EXPECT_EQ(doc->plain("small"), "-1E-400");
  EXPECT_EQ(doc->plain("long"), huge);
  EXPECT_EQ(doc->plain("neg"), "-" + huge);
  EXPECT_EQ(doc->plain("Chips"), "5");
  // The tree holds the digits, but the conversion still refuses what does not fit in 32 bits.
  EXPECT_EQ(to_int32(*doc->plain("long")), std::nullopt);
  EXPECT_EQ(doc->plain(), R"({"z":-0,"big":1e400,"small":-1E-400,"long":)" + huge + R"(,"neg":-)" +
                              huge + R"(,"Chips":5})");
}

// Nesting depth and value count are bounded while parsing; past a bound the
// document is refused like broken text, and nothing recurses on it.
TEST(JsonTest, DocumentsPastTheBoundsAreRefusedWithoutRecursing) {
  // The messages expected below spell out 64 and 65536, so changing the default limits means
  // changing them too.
  const JsonLimits limits;
  // Builds `depth` containers inside one another: nested(2, '[', ']') gives `[[]]` and nested(2,
  // '{', '}') gives `{"k":{"k":1}}`. Objects need the innermost 1 because a key must have a value.
  auto nested = [](size_t depth, char open, char close, const std::string& inner = "") {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open == '{' ? "{\"k\":" : std::string(1, open);
    s += inner.empty() ? (open == '{' ? "1" : "") : inner;
    s += std::string(depth, close);
    return s;
  };
  std::string error;
  EXPECT_TRUE(JsonValue::parse(nested(limits.max_depth, '[', ']'), &error)) << error;
  EXPECT_TRUE(JsonValue::parse(nested(limits.max_depth, '{', '}'), &error)) << error;
  EXPECT_FALSE(JsonValue::parse(nested(limits.max_depth + 1, '[', ']'), &error));
  // The first 64 brackets fill bytes 0 to 63, so the one too many is at byte 64.
  EXPECT_EQ(error, "nesting deeper than 64 levels at byte 64");
  EXPECT_FALSE(JsonValue::parse(nested(limits.max_depth + 1, '{', '}'), &error));
  // Finding the text at position 0 is a test for how the message starts. The byte is left out
  // because each object level takes five bytes rather than one.
  EXPECT_EQ(error.rfind("nesting deeper than 64 levels", 0), 0u) << error;

  // A megabyte of open brackets (well under the transport's reply cap), closed or not.
  EXPECT_FALSE(JsonValue::parse(std::string(500000, '['), &error));
  // The same position as for 65 levels shows that parsing stopped at the bound and did not read on
  // through the rest.
  EXPECT_FALSE(JsonValue::parse(nested(500000, '[', ']'), &error));
  EXPECT_EQ(error, "nesting deeper than 64 levels at byte 64");

  // Values: a wide array is bounded by its count, containers included.
  auto array_of = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i ? ",0" : "0";
    return s + "]";
  };
  // The array counts as a value too, so one element fewer than the limit is the most that fits.
  EXPECT_TRUE(JsonValue::parse(array_of(limits.max_values - 1), &error)) << error;
  EXPECT_FALSE(JsonValue::parse(array_of(limits.max_values), &error));
  EXPECT_EQ(error.rfind("more than 65536 values", 0), 0u) << error;

  // Smaller bounds for a caller that wants them.
  EXPECT_FALSE(JsonValue::parse(R"({"a":[1]})", &error, JsonLimits{1, 100}));
  // Three numbers and their array make four values against a limit of three; the next line fits
  // exactly, in both depth and count.
  EXPECT_FALSE(JsonValue::parse(R"([1,2,3])", &error, JsonLimits{8, 3}));
  EXPECT_TRUE(JsonValue::parse(R"([1,2])", &error, JsonLimits{1, 3}));
}

// Whether our tree holds what nlohmann read (small documents; recursion is fine here).
bool same(const JsonValue& ours, const nlohmann::json& theirs) {
  using K = JsonValue::Kind;
  // Dispatches on our kind and requires the other tree to agree on it, so a number read as a
  // string fails even when the text matches.
  switch (ours.kind()) {
    case K::null:
      return theirs.is_null();
    case K::boolean:
      return theirs.is_boolean() && ours.plain() == (theirs.get<bool>() ? "true" : "false");
    case K::number:
      // Our side has only text, so it is converted before comparing; 1e5 and 100000 would count as
      // equal.
      return theirs.is_number() &&
             std::strtod(ours.plain().c_str(), nullptr) == theirs.get<double>();
    case K::string:
      return theirs.is_string() && ours.plain() == theirs.get<std::string>();
    case K::array:
      if (!theirs.is_array() || theirs.size() != ours.size()) return false;
      for (size_t i = 0; i < ours.size(); ++i)
        if (!same(*ours.at(i), theirs[i])) return false;
      return true;
    case K::object:
      if (!theirs.is_object()) return false;
      // Compares by key rather than position, because nlohmann's default object does not keep
      // document order. With duplicates, get() returns the last one, which is also the one
      // nlohmann keeps.
      for (const auto& [key, value] : ours.members())
        if (!theirs.contains(key) || !same(*ours.get(key), theirs[key])) return false;
      // Our tree keeps duplicates and theirs does not: `{"a":1,"a":2}` has size 2 here and 1
      // there.
      return theirs.size() <= ours.size();
  }
  return false;
}

// A random JSON text: containers to depth 3, numbers and strings in their
// various spellings, blanks here and there.
std::string random_document(std::mt19937& rng, int depth) {
  // Each entry is valid JSON on its own, so an undamaged document is always valid. The strings mix
  // escapes, raw UTF-8 and a surrogate pair.
  static const char* const scalars[] = {"0",
                                        "-0",
                                        "12",
                                        "-3.25",
                                        "1e5",
                                        "2E-3",
                                        "0.5e+10",
                                        "true",
                                        "false",
                                        "null",
                                        "\"\"",
                                        "\"a b\"",
                                        "\"\\\"q\\\\\"",
                                        "\"\\u00e9\\n\"",
                                        "\"\xC3\xA9\"",
                                        "\"\\ud83d\\ude00\"",
                                        "\"\\/\\b\\f\\r\\t\""};
  const char* blank = rng() % 4 ? "" : " \n";
  // 0 makes an array, 1 an object, and more a scalar. The top level draws from 0 and 1 only, so it
  // is always a container; depths 1 and 2 draw from five, giving a container two times in five; at
  // depth 3 the test below forces a scalar, which ends the recursion.
  const unsigned pick = rng() % (depth == 0 ? 2 : (depth < 3 ? 5 : 1));
  if (depth > 0 && (pick > 1 || depth >= 3))
    return blank + std::string(scalars[rng() % std::size(scalars)]);
  std::string out = pick ? "{" : "[";
  const int n = static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    // Only three different keys exist, so objects with up to three members often repeat one and
    // exercise the rule for duplicates.
    if (pick) out += std::string(blank) + "\"k" + std::to_string(rng() % 3) + "\":";
    out += random_document(rng, depth + 1);
  }
  return out + blank + (pick ? "}" : "]");
}

// nlohmann's parser is the second opinion: on every document both must agree
// on validity (ours keeps numbers a double cannot hold, which it refuses), and
// on what a valid one holds.
TEST(JsonTest, AcceptsExactlyWhatAStrictParserAccepts) {
  // Mostly near misses, each a small step from valid text: stray commas, badly formed numbers,
  // cut-off words, broken surrogate pairs, bad UTF-8 and blanks that JSON does not allow, such as
  // a form feed.
  std::vector<std::string> docs = {"{}",
                                   "[]",
                                   " [ ] ",
                                   "{\"a\":[]}",
                                   "[1,]",
                                   "[,1]",
                                   "{\"a\" 1}",
                                   "{\"a\":1,}",
                                   "{,}",
                                   "{1:2}",
                                   "[01]",
                                   "[1.]",
                                   "[.5]",
                                   "[1e]",
                                   "[1e+]",
                                   "[-]",
                                   "[-01]",
                                   "[+1]",
                                   "[1.5e-3]",
                                   "[0.0E+0]",
                                   "[tru]",
                                   "[true,false,null]",
                                   "[True]",
                                   "[nul]",
                                   "[\"\\u00e9\\ud83d\\ude00\"]",
                                   "[\"\\ud83d\"]",
                                   "[\"\\ude00\"]",
                                   "[\"\\ud83dx\"]",
                                   "[\"\\u12\"]",
                                   "[\"\\x\"]",
                                   "[\"a\tb\"]",
                                   "[\"\\u0000\"]",
                                   "[\"\xC3\xA9\"]",
                                   "[\"\xC3\"]",
                                   "[\"\xC0\x80\"]",
                                   "[\"\xED\xA0\x80\"]",
                                   "[\"\xF4\x90\x80\x80\"]",
                                   "[\"\xF0\x9F\x98\x80\"]",
                                   "[\"\xE0\x80\xAF\"]",
                                   "[\"\xFF\"]",
                                   "[1]\n",
                                   "[1] [2]",
                                   "[\"a\"",
                                   "[\"a",
                                   "{\"a\"",
                                   "\xEF\xBB\xBF[]",
                                   "[\f]",
                                   "[\v1]",
                                   "[1\r\n,2]",
                                   "[/**/1]",
                                   "{\"a\":1,\"a\":2}"};
  // And random documents, half of them with a byte or two changed.
  std::mt19937 rng(20240611);
  // Edits draw on characters that carry meaning in JSON, plus bytes that break UTF-8 when
  // misplaced, so a change is likely to hit the grammar rather than just alter some text. The
  // generator's fixed seed repeats the same documents in each run.
  const std::string bytes = "{}[]:,\" \\tnulfaseE.-+0123456789u\x80\xC3\xA9";
  for (int n = 0; n < 5000; ++n) {
    std::string s = random_document(rng, 0);
    // m is 0 to 3 and the loop runs while it exceeds 1, so 0 and 1 leave the text alone, 2 makes
    // one edit and 3 makes two.
    for (int m = rng() % 4; m > 1; --m) {
      // The position may be one past the end, where inserting is still allowed; erasing and
      // overwriting skip it.
      const size_t at = rng() % (s.size() + 1);
      const char c = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0:
          s.insert(at, 1, c);
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default:
          if (at < s.size()) s[at] = c;
      }
    }
    docs.push_back(s);
  }
  int valid_seen = 0;
  for (const auto& text : docs) {
    nlohmann::json theirs;
    bool valid = true;
    try {
      theirs = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
      // With nlohmann refusing the number, there is no second tree to compare with, so the
      // document is left out.
      continue;  // a number past a double
    } catch (const nlohmann::json::parse_error&) {
      valid = false;
    }
    // Our reader also turns down a valid document that is a bare scalar, so agreement means valid
    // and a container.
    const bool container = valid && (theirs.is_object() || theirs.is_array());
    std::string error;
    auto ours = JsonValue::parse(text, &error);
    // Stops at the first disagreement and prints the text, which is enough to reproduce it.
    ASSERT_EQ(ours.has_value(), container) << "'" << text << "': " << error;
    if (!ours) {
      // A refusal must always come with a message.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_TRUE(same(*ours, theirs)) << text;
    ++valid_seen;
  }
  // Both kinds well represented, or the comparison proves little.
  EXPECT_GT(valid_seen, 2000);
  // At least about a thousand documents must have been refused or skipped, so that damaged text is
  // tested as well as valid text.
  EXPECT_LT(valid_seen, static_cast<int>(docs.size()) - 1000);
}

TEST(JsonTest, TextFormQuotesAndEscapesWhatItMust) {
  // In the raw string the backslashes reach the reader as they stand, so it is the reader that
  // decodes them.
  auto doc = JsonValue::parse(R"({"m": "say \"hi\"\\ \b\t\n\f\r / \u00e9"})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->plain("m"), "say \"hi\"\\ \b\t\n\f\r / \xC3\xA9");
  EXPECT_EQ(doc->text_form("m"), "\"say \\\"hi\\\"\\\\ \\b\\t\\n\\f\\r / \xC3\xA9\"");
}

TEST(JsonTest, AContainersPlainValueIsJsonThatReadsBackTheSame) {
  // Includes control characters without a short escape, in a key as well as in values; left raw,
  // they would make the second parse fail.
  const char* docs[] = {
      R"({"k\u0001":["\u000e\u001f",{"a":"\b\t\n\f\r\"\\/"}],"n":-0,"t":true})",
      R"([[],{},"\u0000x",null])",
  };
  for (const char* text : docs) {
    auto doc = JsonValue::parse(text);
    ASSERT_TRUE(doc) << text;
    auto again = JsonValue::parse(doc->plain());
    ASSERT_TRUE(again) << doc->plain();
    // Compared with the first output rather than the source, because the source may spell the same
    // value differently: `\/` is written back as a plain slash.
    EXPECT_EQ(again->plain(), doc->plain());
    EXPECT_EQ(again->at(0)->plain(), doc->at(0)->plain());
  }
}

// An absent member and an empty one must stay distinguishable in both forms: none against "", and
// no text at all against a pair of quotes.
TEST(JsonTest, AbsentKeyGivesNoPlainValueAndAnEmptyTextForm) {
  auto doc = JsonValue::parse(R"({"message": ""})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->plain("missing"), std::nullopt);
  EXPECT_EQ(doc->text_form("missing"), "");
  EXPECT_EQ(doc->plain("message"), "");
  EXPECT_EQ(doc->text_form("message"), "\"\"");
  EXPECT_EQ(doc->get("message")->get("x"), nullptr);  // a scalar has no members
}

TEST(JsonTest, EmptyScalarOrBrokenTextIsRefused) {
  struct Case {
    const char* text;
    const char* error;  // empty: any parser message
  };
  // Blank text and valid scalars share one fixed message, while broken text gets the parser's own
  // wording, which is not pinned here.
  const Case cases[] = {
      {"", "no object or array found"},     {"   \n", "no object or array found"},
      {"42", "no object or array found"},   {"\"text\"", "no object or array found"},
      {"<html>502 Bad Gateway</html>", ""}, {"{\"a\": 1", ""},
      {"{\"a\": 1} trailing", ""}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(JsonValue::parse(c.text, &error)) << c.text;
    // An empty expected text stands for any message, as long as there is one.
    if (*c.error) {
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

// The keys are deliberately not in alphabetical order, so a reader that sorted them would fail.
TEST(JsonTest, MembersKeepDocumentOrderAndArraysIndexByPosition) {
  auto doc = JsonValue::parse(R"({"z": 1, "a": {"k": [1, "x"]}, "m": 3})");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ(doc->members()[0].first, "z");
  EXPECT_EQ(doc->at(1)->plain(), R"({"k":[1,"x"]})");
  EXPECT_EQ(doc->at(2)->plain(), "3");
  // One past the last member gives nullptr rather than an out-of-range access.
  EXPECT_EQ(doc->at(3), nullptr);
  auto arr = JsonValue::parse("[{\"Username\": \"a\"}, 2]");
  ASSERT_TRUE(arr && arr->is_array());
  EXPECT_EQ(arr->at(0)->plain("Username"), "a");
  // Lookup by key does not reach into an array's elements, even when one of them has that key.
  EXPECT_EQ(arr->get("Username"), nullptr);
}

TEST(JsonTest, WholeNumbersAcceptSignAndBlanksWithinThirtyTwoBits) {
  // Both ends of the range are tested: the lowest value must pass although its positive
  // counterpart is one too large. Fractions and exponents are refused even when their value is
  // whole, as in 12.0 and 1e3.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"1200", 1200},
      {" -50 ", -50},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"0000000000012", 12},
      {"12.0", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12 3", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  // The quotes in the message make blanks around the text visible.
  for (const auto& [text, want] : cases) EXPECT_EQ(to_int32(text), want) << "'" << text << "'";
}

TEST(JsonTest, RatesReadAsSinglePrecisionNumbers) {
  // Exact equality is right here, since both sides are the float nearest to the same decimal text.
  EXPECT_EQ(to_float("66.7"), 66.7f);
  EXPECT_EQ(to_float(" 12.5 "), 12.5f);
  EXPECT_EQ(to_float("+3"), 3.0f);
  EXPECT_EQ(to_float("abc"), std::nullopt);
  // Too large a number gives no value instead of infinity.
  EXPECT_EQ(to_float("1e999"), std::nullopt);
  EXPECT_EQ(to_float(""), std::nullopt);
}

}  // namespace
}  // namespace platform
