#include "platform/json/json.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JsonTest, NumberAndStringWithTheSameDigitsReadTheSame) {
  auto doc =
      JsonValue::parse(R"({"a": 1200, "b": "1200", "c": 66.70, "d": -5, "e": true, "f": null})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->plain("a"), "1200");
  EXPECT_EQ(doc->plain("b"), "1200");
  EXPECT_EQ(doc->text_form("a"), doc->text_form("b"));
  EXPECT_EQ(doc->plain("c"), "66.70");  // a number keeps the digits it was written with
  EXPECT_EQ(doc->plain("d"), "-5");
  EXPECT_EQ(doc->plain("e"), "true");
  EXPECT_EQ(doc->plain("f"), "null");
}

TEST(JsonTest, TextFormQuotesAndEscapesWhatItMust) {
  auto doc = JsonValue::parse(R"({"m": "say \"hi\"\\ \b\t\n\f\r / \u00e9"})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->plain("m"), "say \"hi\"\\ \b\t\n\f\r / \xC3\xA9");
  EXPECT_EQ(doc->text_form("m"), "\"say \\\"hi\\\"\\\\ \\b\\t\\n\\f\\r / \xC3\xA9\"");
}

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
  const Case cases[] = {
      {"", "no object or array found"},     {"   \n", "no object or array found"},
      {"42", "no object or array found"},   {"\"text\"", "no object or array found"},
      {"<html>502 Bad Gateway</html>", ""}, {"{\"a\": 1", ""},
      {"{\"a\": 1} trailing", ""}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(JsonValue::parse(c.text, &error)) << c.text;
    if (*c.error) {
      EXPECT_EQ(error, c.error) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(JsonTest, MembersKeepDocumentOrderAndArraysIndexByPosition) {
  auto doc = JsonValue::parse(R"({"z": 1, "a": {"k": [1, "x"]}, "m": 3})");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->size(), 3u);
  EXPECT_EQ(doc->members()[0].first, "z");
  EXPECT_EQ(doc->at(1)->plain(), R"({"k":[1,"x"]})");
  EXPECT_EQ(doc->at(2)->plain(), "3");
  EXPECT_EQ(doc->at(3), nullptr);
  auto arr = JsonValue::parse("[{\"Username\": \"a\"}, 2]");
  ASSERT_TRUE(arr && arr->is_array());
  EXPECT_EQ(arr->at(0)->plain("Username"), "a");
  EXPECT_EQ(arr->get("Username"), nullptr);
}

TEST(JsonTest, WholeNumbersAcceptSignAndBlanksWithinThirtyTwoBits) {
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
  for (const auto& [text, want] : cases) EXPECT_EQ(to_int32(text), want) << "'" << text << "'";
}

TEST(JsonTest, RatesReadAsSinglePrecisionNumbers) {
  EXPECT_EQ(to_float("66.7"), 66.7f);
  EXPECT_EQ(to_float(" 12.5 "), 12.5f);
  EXPECT_EQ(to_float("+3"), 3.0f);
  EXPECT_EQ(to_float("abc"), std::nullopt);
  EXPECT_EQ(to_float("1e999"), std::nullopt);
  EXPECT_EQ(to_float(""), std::nullopt);
}

}  // namespace
}  // namespace platform
