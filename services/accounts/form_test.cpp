/*
 * Feeds parse_int32() and parse_form() good and broken input and compares what comes back, with
 * one Form reused across the calls of a test.
 */
#include "services/accounts/form.h"

#include <gtest/gtest.h>

namespace accounts {
namespace {

TEST(FormTest, WholeNumbersMustFitIn32Bits) {
  // Both ends of the range sit beside their first neighbour outside it, so a check that is off by
  // one fails here.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"0", 0},
      {"-50", -50},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_int32(in), want) << '"' << in << '"';
}

TEST(FormTest, DecodesPercentAndPlusAndRefusesBrokenText) {
  Form f;
  // A plus decodes to a space and %2B to a real plus. The empty pairs after the trailing
  // ampersands are no error.
  EXPECT_EQ(parse_form("method=login&Email=a%40b.c&Password=x+y%2Bz&&", f), "");
  EXPECT_EQ(f.at("Email"), "a@b.c");
  EXPECT_EQ(f.at("Password"), "x y+z");
  EXPECT_EQ(parse_form("Username=%C3%A9", f), "");
  EXPECT_EQ(f.at("Username"), "\xc3\xa9");
  for (const char* bad :
       {"a=%", "a=%4", "a=%zz", "a=%C3", "a=%C0%80", "a=%ED%A0%80", "novalue", "a=1&a=2", "=x"})
    EXPECT_NE(parse_form(bad, f), "") << bad;
}

}  // namespace
}  // namespace accounts
