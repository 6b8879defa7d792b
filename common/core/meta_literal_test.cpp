// The literal rules both parsers read attribute arguments with.
#include "common/core/meta_literal.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kez::core {
namespace {

// Both ends of the i64 range must be accepted and the first value past the maximum refused. Every
// refusal carries the same message, whether the cause is overflow, a base prefix or a missing
// digit.
TEST(AttributeInt, ReadsDecimalWithinI64AndRefusesTheRest) {
  const std::string range_error = "attribute integer is outside the i64 range";
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // "_" is empty once stripped, "+" has a sign with no digit after it, and "1-" has its sign in
  // the wrong place.
  const Case cases[] = {
      {"0", 0},
      {"1_000", 1000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"+12", 12},
      {"9223372036854775808", std::nullopt},
      {"0x10", std::nullopt},
      {"0b1", std::nullopt},
      {"_", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1-", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = attribute_int(c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      // The assertion ends the test here if a value came back, because `error()` may only be read
      // when there is none.
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), range_error) << c.text;
    }
  }
}

TEST(AttributeFloat, KeepsTheTextWithoutUnderscoresEvenWhenOutOfRange) {
  struct Case {
    const char* text;
    const char* kept;  // nullptr: refused
  };
  // "1e" and "1e+" start with a readable 1 but leave the unfinished exponent over, and "0x1p3"
  // stops after its 0.
  const Case cases[] = {
      {"1.5e3", "1.5e3"}, {"1_0.5", "10.5"}, {"1e999", "1e999"}, {"2.0", "2.0"},
      {"1e", nullptr},    {"1e+", nullptr},  {"", nullptr},      {"0x1p3", nullptr},
  };
  for (const Case& c : cases) {
    auto got = attribute_float(c.text);
    if (c.kept) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.kept) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), "invalid attribute float") << c.text;
    }
  }
}

TEST(AttributeString, TakesTheBytesBetweenQuotesVerbatim) {
  // The input is six characters and the result four: the backslash stays, and the inner quote does
  // not end the string.
  EXPECT_EQ(attribute_string(R"("a\"b")").value(), R"(a\"b)");
  EXPECT_EQ(attribute_string(R"("")").value(), "");
  // The lone quote passes both the front and back tests, so only the length test refuses it.
  for (const char* bad : {"\"abc", "\"", "'a'", ""}) {
    auto got = attribute_string(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error(), "attribute string must use double quotes");
  }
}

// One case for each alternative of a meta item, comparing whole attributes so that a wrong name or
// argument list fails.
TEST(AttributeFromMeta, MapsEachMetaShape) {
  const MetaValue one{MetaValue::Int{1}};
  EXPECT_EQ(attribute_from_meta(MetaItem{MetaItem::Word{"inline"}}).value(), (Attribute{"inline", {}}));
  EXPECT_EQ(attribute_from_meta(MetaItem{MetaItem::NameValue{"x", one}}).value(),
            (Attribute{"x", {MetaItem{MetaItem::Literal{one}}}}));
  EXPECT_EQ(attribute_from_meta(MetaItem{MetaItem::List{"cfg", {MetaItem{MetaItem::Word{"a"}}}}}).value(),
            (Attribute{"cfg", {MetaItem{MetaItem::Word{"a"}}}}));
  // A bare literal matches none of the named shapes and reaches the final error.
  auto literal = attribute_from_meta(MetaItem{MetaItem::Literal{one}});
  ASSERT_FALSE(literal.has_value());
  EXPECT_EQ(literal.error(), "attribute name must be an identifier");
}

}  // namespace
}  // namespace kez::core
