// Value helpers: integer literal values, operator metamethods, Lua
// operators, and the literal check that keeps unconvertible integers out
// of generated Lua.
#include <gtest/gtest.h>

#include "common/text/lua_literal.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::codegen {
namespace {

// Table-driven tests that call the helpers directly on literal text, operator enums or small
// parsed programs; no Lua is run. The literal tests parse a source, pass its body to
// `check_literals`, and compare either the text cut out at each reported range or the message. The
// final test ties the quick `plain_*` predicates to the exact functions: whatever the quick ones
// pass, the exact ones must accept, while the reverse need not hold. Integer limits therefore
// appear in several tables, which have to change together.
TEST(IntegerLiteralValue, Table) {
  struct Case {
    const char* text;
    // Empty means the text is refused: a sign, no digits, a digit outside the base, or a value
    // past INT64_MAX. Separators are skipped, so `0x_ff` is 255, but `_` alone has no digit left.
    // A leading zero does not mean octal: `007` is 7.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"", std::nullopt},
      {"7", 7},
      {"007", 7},
      {"42", 42},
      {"999999999999999999", 999999999999999999},
      {"1000000000000000000", 1000000000000000000},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1_000", 1000},
      {"0xFF", 255},
      {"0x_ff", 255},
      {"0b101", 5},
      {"0B1_1", 3},
      {"0o17", 15},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"0x8000000000000000", std::nullopt},
      {"0x", std::nullopt},
      {"0b", std::nullopt},
      {"0b102", std::nullopt},
      {"0xg", std::nullopt},
      {"0o8", std::nullopt},
      {"12a", std::nullopt},
      {"_", std::nullopt},
  };
  // Hexadecimal gets no wraparound: `0x8000000000000000` is one past INT64_MAX and yields no
  // value, whereas Lua itself would read it as a negative integer.
  for (const Case& c : cases) EXPECT_EQ(kez_int_value(c.text), c.value) << c.text;
}

// Trait and method name must both match before a metamethod is given; otherwise an unrelated
// method called `add` would answer to Lua's `+`. `PartialEq` and `Eq` share `__eq`, and the
// ordering traits in the table get no alias from this function.
TEST(OperatorAlias, OnlyBuiltinOperatorTraitsWithTheirMethodName) {
  using T = core::BuiltinTrait;
  struct Case {
    std::optional<T> trait;
    const char* method;
    std::optional<std::string> alias;
  } cases[] = {
      {T::Add, "add", "__add"},   {T::Sub, "sub", "__sub"},     {T::Mul, "mul", "__mul"},
      {T::Div, "div", "__div"},   {T::Rem, "rem", "__mod"},     {T::Neg, "neg", "__unm"},
      {T::PartialEq, "eq", "__eq"}, {T::Eq, "eq", "__eq"},
      {T::Add, "plus", std::nullopt},      // right trait, other method
      {T::Sub, "add", std::nullopt},       // a method of another trait's name
      {T::Not, "not", std::nullopt},       {T::PartialOrd, "lt", std::nullopt},
      {T::Ord, "cmp", std::nullopt},
      {std::nullopt, "add", std::nullopt},  // a user trait with an `add` method
  };
  for (const Case& c : cases) {
    EXPECT_EQ(op_alias(c.trait, c.method), c.alias) << c.method;
  }
}

TEST(BinaryOperators, KezToLua) {
  using K = ast::BinOp;
  using L = lua_ir::BinaryOp;
  const std::pair<K, L> rows[] = {
      {K::Add, L::Add}, {K::Sub, L::Sub}, {K::Mul, L::Mul}, {K::Div, L::Div}, {K::Rem, L::Mod},
      {K::Eq, L::Eq},   {K::Ne, L::Ne},   {K::Lt, L::Lt},   {K::Le, L::Le},   {K::Gt, L::Gt},
      {K::Ge, L::Ge},   {K::And, L::And}, {K::Or, L::Or},
  };
  for (const auto& [kez, lua] : rows) EXPECT_EQ(binop_lua(kez), lua);
  // Neither operator has a single Lua counterpart, so reaching this mapping with one must end the
  // process rather than return some operator. The death test also matches the message, so
  // rewording it in the generator breaks these lines.
  EXPECT_DEATH(binop_lua(K::Coalesce), "coalescing is lowered with explicit short-circuiting");
  EXPECT_DEATH(binop_lua(K::In), "membership is lowered through typed container methods");
}

TEST(ResultHelpers, FlagAndPayloadIndexes) {
  // A result is read as a Lua table with the success flag at index 1 and the payload at index 2.
  // The error test is `not r[1]`, with no field of its own. Code that builds results has to keep
  // the same two positions.
  const Expr r = Expr::name("r");
  EXPECT_EQ(std::get<Expr::Integer>(result_is_ok(r).as<Expr::Index>()->key->node()).text, "1");
  EXPECT_EQ(std::get<Expr::Integer>(result_payload(r).as<Expr::Index>()->key->node()).text, "2");
  EXPECT_EQ(result_is_err(r).as<Expr::Unary>()->op, lua_ir::UnaryOp::Not);
}

// The texts of the literals the check reports in `source`, in order; each
// report is a type mismatch whose message quotes the literal.
std::vector<std::string> reported_literals(const char* source) {
  auto program =
      parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
  EXPECT_TRUE(program.has_value()) << source;
  std::vector<std::string> texts;
  // The expectation above records a failure without leaving the function, and gtest's ASSERT
  // macros need a function returning void, so the early return is what keeps a failed parse from
  // being dereferenced.
  if (!program) return texts;
  for (const auto& d : check_literals(program->body)) {
    EXPECT_EQ(d.code, core::DiagnosticCode::TypeMismatch);
    if (!d.range) {
      ADD_FAILURE() << "no range: " << d.message();
      continue;
    }
    // Diagnostic ranges are half-open byte offsets, while `substr` wants a length. In `let a =
    // 0x;` the literal starts at 8 and ends at 10, giving the two characters `0x`.
    texts.emplace_back(std::string(source).substr(d.range->start, d.range->end - d.range->start));
    EXPECT_NE(d.message().find(texts.back()), std::string_view::npos) << d.message();
  }
  return texts;
}

TEST(IntegerLiteralCheck, ReportsEveryUnconvertibleLiteralInSourceOrder) {
  struct Case {
    const char* source;
    // An empty list means that every literal is accepted. The rows reach into closure bodies,
    // match patterns, array elements and nested blocks. A minus sign is not part of the reported
    // text, so `-9223372036854775809` is listed without it, and the minus in `1 -
    // 9223372036854775808` is a subtraction that does not excuse the literal.
    std::vector<std::string> bad;
  } cases[] = {
      {"let a = 1_000 + 0xff + 0b11 + 7;", {}},
      {"let a = 0b102;", {"0b102"}},
      {"let a = 0x;", {"0x"}},
      {"let a = 99999999999999999999;", {"99999999999999999999"}},
      {"let a = 0xFFFFFFFFFFFFFFFFF;", {"0xFFFFFFFFFFFFFFFFF"}},
      {"let f = |x| x + 0b2; let g = match 1 { 0b3 => 1, _ => [9223372036854775808] };",
       {"0b2", "0b3", "9223372036854775808"}},
      {"if true { let y = 0xg; }", {"0xg"}},
      // Negated, the one literal past the largest is the smallest i64.
      {"let a = -9223372036854775808 + -9_223_372_036_854_775_808;", {}},
      {"let a = -9223372036854775809;", {"9223372036854775809"}},
      {"let a = 1 - 9223372036854775808;", {"9223372036854775808"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reported_literals(c.source), c.bad) << c.source;
}

// The report says what is wrong with the literal: a prefix without
// digits or with digits its base lacks is no matter of size.
TEST(IntegerLiteralCheck, SaysWhetherTheDigitsOrTheSizeAreWrong) {
  // Bad digits are reported ahead of size, and separators do not count as digits: `0B__` has none.
  // The message quotes the literal as written, with its prefix case and underscores.
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"let a = 0x;", "integer literal `0x` has no digits"},
      {"let a = 0B__;", "integer literal `0B__` has no digits"},
      {"let a = 0b102;", "integer literal `0b102` is not a number in base 2"},
      {"let a = 0xfg;", "integer literal `0xfg` is not a number in base 16"},
      {"let a = match 1 { 0x1_z => 1, _ => 2 };", "integer literal `0x1_z` is not a number in base 16"},
      {"let a = 0xFFFFFFFFFFFFFFFF;", "integer literal `0xFFFFFFFFFFFFFFFF` does not fit in a 64-bit integer"},
      {"let a = 0b1_0000000000000000000000000000000000000000000000000000000000000000;",
       "integer literal `0b1_0000000000000000000000000000000000000000000000000000000000000000` does not fit in a "
       "64-bit integer"},
      {"let a = 9223372036854775808;", "integer literal `9223372036854775808` does not fit in a 64-bit integer"},
  };
  for (const Case& c : cases) {
    auto program =
        parser::parse_with_semantic_file_and_budget(c.source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
    ASSERT_TRUE(program.has_value()) << c.source;
    const auto reports = check_literals(program->body);
    // Exactly one report is required, so that a literal is not blamed for both digits and size;
    // stopping here also keeps the index below valid.
    ASSERT_EQ(reports.size(), 1u) << c.source;
    EXPECT_EQ(reports[0].message(), c.message) << c.source;
  }
}

// Float literals as the lexer forms them, checked against Lua's reading;
// the generator copies them without separators.
TEST(FloatLiteralCheck, ReportsTheNumeralsLuaCallsMalformed) {
  // An exponent needs at least one digit after its optional sign. `1e_` fails because dropping the
  // separator leaves `1e`, while `1e1_0` becomes `1e10` and passes. `.5.3` is reported whole, as
  // one literal.
  struct Case {
    const char* source;
    std::vector<std::string> bad;
  } cases[] = {
      {"let a = 1.5 + .5 + 1. + 1e5 + 1E+5 + 2.5e-3 + 1_000.0_1 + 1e1_0;", {}},
      {"let a = 1e;", {"1e"}},
      {"let a = 1E+;", {"1E+"}},
      {"let a = 2.5e-;", {"2.5e-"}},
      {"let a = 1e_;", {"1e_"}},
      {"let a = .5.3;", {".5.3"}},
      {"let f = |x: f64| x + 3e; let g = match 1.0 { 4e+ => 1, _ => 2 };", {"3e", "4e+"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reported_literals(c.source), c.bad) << c.source;
}

// `\x` needs two hexadecimal digits, so `"\x4"` is refused, while the matched value `"\z"` is a
// valid Lua escape and must be missing from the list. Reported ranges include the quotes.
TEST(StringLiteralCheck, ReportsEachRefusedLiteralAtItsRange) {
  const std::string source = R"(let a = "ok\t"; let b = "\q"; let f = |x| "\x4"; let g = match "\z" { "\y" => 1, _ => 2 };)";
  auto program = parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
  ASSERT_TRUE(program.has_value());
  std::vector<std::string> texts;
  for (const auto& d : check_literals(program->body)) {
    EXPECT_EQ(d.code, core::DiagnosticCode::TypeMismatch);
    ASSERT_TRUE(d.range.has_value());
    texts.emplace_back(source.substr(d.range->start, d.range->end - d.range->start));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{R"("\q")", R"("\x4")", R"("\y")"}));
}

// The structural checks pass literals as plain so that the driver can skip
// the exact check above: a plain literal the exact check refuses would
// reach the generator.
TEST(LiteralSieve, PlainOnlyWhereTheExactCheckAccepts) {
  // False means only "not decided here". `999999999999999999` has 18 digits, and any 18-digit
  // decimal fits an i64; with 19 digits size matters, so `1000000000000000000` is left to the
  // exact check even though that accepts it.
  struct IntCase {
    const char* text;
    bool plain;
  } ints[] = {
      {"0", true},      {"42", true},      {"007", true},   {"999999999999999999", true},
      {"", false},      {"1000000000000000000", false},     {"9223372036854775808", false},
      {"1_000", false}, {"0xFF", false},   {"0b102", false}, {"-1", false}, {"12a", false},
  };
  for (const IntCase& c : ints) {
    EXPECT_EQ(check::plain_int_literal(c.text), c.plain) << c.text;
    // Only this direction is checked. Demanding the reverse would fail on valid literals such as
    // `0xFF`, which the sieve leaves undecided.
    if (check::plain_int_literal(c.text)) {
      EXPECT_TRUE(kez_int_value(c.text).has_value()) << c.text;
    }
  }
  // The text includes its surrounding quotes. Backslashes have to be consumed in pairs with the
  // character after them: in `"\\"` the second one is used up and the last quote closes, while in
  // `"\"` the quote itself is escaped and nothing closes the string.
  struct StrCase {
    std::string text;
    bool plain;
  } strings[] = {
      {R"("plain")", true},
      {R"("")", true},
      {R"("\a\b\f\n\r\t\v\z\\\"\'")", true},
      {R"("\\")", true},
      {R"("\")", false},  // the escape runs into the closing quote
      {R"("open\)", false},  // no closing quote
      {R"("\q")", false},
      {R"("\x41")", false},  // accepted, but not by the sieve
      {R"("\x4")", false},
      {R"("\256")", false},
      {R"("\u{41}")", false},
      {R"("\u41")", false},
      {"\"line\\\ncontinued\"", false},
      {"\"\\\xc3\xa9\"", false},
      {R"("fine \n then \d")", false},
  };
  for (const StrCase& c : strings) {
    EXPECT_EQ(check::plain_string_literal(c.text), c.plain) << c.text;
    if (check::plain_string_literal(c.text)) {
      // An empty result means that no bad escape was found.
      EXPECT_EQ(text::invalid_string_escape(c.text), std::nullopt) << c.text;
    }
  }
  // The plain rows have digits on both sides of a single dot and nothing else. `1.`, `.5` and
  // `1e5` are valid too, but go to the exact check.
  struct FloatCase {
    const char* text;
    bool plain;
  } floats[] = {
      {"1.5", true}, {"0.0", true}, {"123.456", true},
      {"1.", false}, {".5", false}, {"1e5", false}, {"1_0.5", false}, {"1e", false}, {".5.3", false},
  };
  for (const FloatCase& c : floats) {
    EXPECT_EQ(check::plain_float_literal(c.text), c.plain) << c.text;
    if (check::plain_float_literal(c.text)) {
      EXPECT_TRUE(text::lua_float_literal(c.text)) << c.text;
    }
  }
}

}  // namespace
}  // namespace kez::codegen
