/*
 * Checks the basic value types and lookup tables of the core header: text ranges, identifiers,
 * module paths, structured diagnostics, diagnostic codes and builtin names. Most tests walk a
 * local table of inputs and expected results, so a new rule is usually covered by adding a row.
 * The table tests also pin numeric ids and their order, which means renumbering or reordering an
 * enum shows up here. Lookups from outside text or numbers are expected to report a miss through
 * an empty optional, while broken invariants end the process and are covered by the death tests.
 * No test shares state with another, so they can run in any order.
 */
#include "common/core/core.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace kez::core {
namespace {

// `at` takes a start and a length, the constructor and `make` take a start and an end. The end is
// exclusive: `at(3, 4)` covers 3 to 7 and has length 4. The largest 32-bit value is still a legal
// end, so `at(1, 4294967294u)` must succeed with its end exactly at the maximum.
TEST(TextRange, ValidRanges) {
  struct Case {
    TextRange range;
    std::uint32_t start, end;
  };
  const Case cases[] = {
      {TextRange::at(10, 0), 10, 10},
      {TextRange::at(3, 4), 3, 7},
      {TextRange::at(4294967295u, 0), 4294967295u, 4294967295u},
      {TextRange::at(0, 4294967295u), 0, 4294967295u},
      {TextRange::at(1, 4294967294u), 1, 4294967295u},
      {TextRange(5, 5), 5, 5},
      {TextRange(2, 9), 2, 9},
      {TextRange::make(0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.range.start, c.start);
    EXPECT_EQ(c.range.end, c.end);
    EXPECT_EQ(c.range.length(), c.end - c.start);
    EXPECT_EQ(c.range.empty(), c.start == c.end);
  }
}

// Overflow in `at` must end in the same stop as a reversed pair. In 32-bit arithmetic 4294967295 +
// 1 wraps to 0 and 2 + 4294967295 wraps to 1, both below their start. A wrapped sum is smaller
// than the start for every length, so the one start-against-end rule covers overflow too.
TEST(TextRangeDeathTest, InvalidRangesStop) {
  const char* kStop = "text range start must not exceed end";
  EXPECT_DEATH(TextRange::at(4294967295u, 1), kStop);
  EXPECT_DEATH(TextRange::at(2, 4294967295u), kStop);
  EXPECT_DEATH(TextRange(6, 5), kStop);
  EXPECT_DEATH(TextRange::make(4294967295u, 0), kStop);
}

TEST(ValidIdentifier, Rule) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Only ASCII letters, digits and underscore pass, with no digit in front; bytes of a UTF-8
  // letter such as C3 A9 are refused wherever they stand. The row with the embedded zero byte
  // passes an explicit length of 3, because a plain literal would be cut at the zero and arrive as
  // the valid name `a`.
  const Case cases[] = {
      {"", false},       {"_", true},         {"_1", true},       {"a", true},
      {"Z9_z", true},    {"snake_case", true}, {"1a", false},     {"a-b", false},
      {"a b", false},    {" a", false},        {"a ", false},      {"caf\xC3\xA9", false},
      {"\xC3\xA9t\xC3\xA9", false}, {"a\x80", false}, {"a.b", false}, {"a::b", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_identifier(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(ModulePath, ChildAppendsValidSegment) {
  const ModulePath root;
  EXPECT_EQ(root.to_string(), "");
  auto a = root.child("a");
  ASSERT_TRUE(a.has_value());
  // An owned string is passed here where the call above used a literal, so both argument kinds
  // have to be accepted.
  auto ab = a->child(std::string("b"));
  ASSERT_TRUE(ab.has_value());
  EXPECT_EQ(ab->segments, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ab->to_string(), "a::b");
  // The receiver is unchanged.
  EXPECT_EQ(a->segments, std::vector<std::string>{"a"});
  EXPECT_TRUE(root.segments.empty());
}

TEST(ModulePath, ChildRejectsInvalidSegments) {
  const ModulePath a{{"a"}};
  // The empty segment has to be refused as well: it would print as nothing between two separators.
  for (std::string_view bad : {"", "1x", "a b", "a-b", "caf\xC3\xA9"}) {
    auto result = a.child(bad);
    ASSERT_FALSE(result.has_value()) << '"' << bad << '"';
    EXPECT_EQ(result.error(), InvalidModulePath{});
  }
}

TEST(ModulePath, ChildChecksEverySegmentNotOnlyTheNewOne) {
  // Built directly from its segments, since `child` would refuse to append `not ok`. A successful
  // `child` therefore vouches for the whole path, even when the receiver was put together by hand.
  const ModulePath broken{{"ok", "not ok"}};
  EXPECT_FALSE(broken.child("fine").has_value());
  EXPECT_FALSE(ModulePath{{""}}.child("x").has_value());
}

TEST(ModulePath, StreamingIgnoresWidthAndFill) {
  std::ostringstream out;
  // The width must be used up by the path without padding it. `a::b::c` has 7 characters, so
  // honouring the width of 12 would add five stars; leaving the width set would instead put eleven
  // stars before the following bar.
  out << std::setw(12) << std::setfill('*') << ModulePath{{"a", "b", "c"}} << '|'
      << ModulePath{} << '|';
  EXPECT_EQ(out.str(), "a::b::c||");
}

TEST(StructuredDiagnostic, WithArgumentAppendsInCallOrderAndKeepsRepeats) {
  StructuredDiagnostic base{DiagnosticCode::NameUnresolved, 3u, TextRange(4, 9), {}};
  std::string owned = "name";
  const std::string& borrowed = owned;
  // The explicit copy makes the chain start on a temporary and leaves `base` untouched for the
  // checks below. `owned` is passed as an lvalue and read again through `borrowed`, so the first
  // call must not move from it, or the last argument would lose its name.
  StructuredDiagnostic d = StructuredDiagnostic(base)
                               .with_argument("message", "cannot find `x`")
                               .with_argument(owned, std::string("x"))
                               .with_argument(borrowed, "y");
  const std::vector<DiagnosticArgument> expected = {
      {"message", "cannot find `x`"}, {"name", "x"}, {"name", "y"}};
  EXPECT_EQ(d.arguments, expected);
  EXPECT_EQ(d.code, DiagnosticCode::NameUnresolved);
  EXPECT_EQ(d.file, 3u);
  EXPECT_EQ(d.range, TextRange(4, 9));
  // Asserted rather than expected because the next line dereferences the pointer. With two
  // arguments called `name`, the lookup yields the first one added, `x`, and not `y`.
  ASSERT_NE(d.argument("name"), nullptr);
  EXPECT_EQ(*d.argument("name"), "x");
  EXPECT_EQ(d.argument("owner"), nullptr);
  EXPECT_EQ(d.message(), "cannot find `x`");

  // Calling on an lvalue copies: the original keeps its arguments.
  StructuredDiagnostic extended = base.with_argument("message", "m");
  EXPECT_TRUE(base.arguments.empty());
  EXPECT_EQ(extended.arguments.size(), 1u);
  // `message()` reads the argument named `message`, so a diagnostic without one gives an empty
  // text instead of stopping.
  EXPECT_EQ(base.message(), "");
}

TEST(StructuredDiagnostic, WithoutPositionHasNoFileOrRange) {
  // Empty braces leave both optionals unset, which differs from file 0 with an empty range.
  StructuredDiagnostic d =
      StructuredDiagnostic{DiagnosticCode::HostSourceRead, {}, {}, {}}.with_argument(
          "message", "reading a.kez: no such file");
  EXPECT_FALSE(d.file.has_value());
  EXPECT_FALSE(d.range.has_value());
  StructuredDiagnostic copy = d;
  EXPECT_EQ(copy, d);
}

TEST(DiagnosticCode, EveryCodeHasItsNumberAndText) {
  struct Case {
    DiagnosticCode code;
    std::uint16_t number;
    std::string_view text;
  };
  // Rows must stand in the order of `ALL_DIAGNOSTIC_CODES`, because the loop below compares the
  // two by index.
  const Case cases[] = {
      {DiagnosticCode::ParseUnexpectedToken, 1, "E0001"},
      {DiagnosticCode::ParseUnterminatedString, 2, "E0002"},
      {DiagnosticCode::ParseUnterminatedComment, 3, "E0003"},
      {DiagnosticCode::ParseExpectedItem, 4, "E0004"},
      {DiagnosticCode::ParseMissingDelimiter, 5, "E0005"},
      {DiagnosticCode::ParseResourceLimit, 6, "E0006"},
      {DiagnosticCode::NameUnresolved, 100, "E0100"},
      {DiagnosticCode::NameDuplicateDefinition, 101, "E0101"},
      {DiagnosticCode::NamePrivateAccess, 102, "E0102"},
      {DiagnosticCode::NameModuleNotFound, 103, "E0103"},
      {DiagnosticCode::NameAmbiguousImport, 104, "E0104"},
      {DiagnosticCode::NameUnknownMember, 105, "E0105"},
      {DiagnosticCode::NameModuleCycle, 106, "E0106"},
      {DiagnosticCode::NameInvalidModulePath, 107, "E0107"},
      {DiagnosticCode::NameInvalidDeclaration, 108, "E0108"},
      {DiagnosticCode::TypeMismatch, 200, "E0200"},
      {DiagnosticCode::TypeExpectedBool, 201, "E0201"},
      {DiagnosticCode::TypeNotCallable, 202, "E0202"},
      {DiagnosticCode::TypeArgumentCount, 203, "E0203"},
      {DiagnosticCode::TypeNotIterable, 204, "E0204"},
      {DiagnosticCode::TypeInvalidUnary, 205, "E0205"},
      {DiagnosticCode::TypeInvalidBinary, 206, "E0206"},
      {DiagnosticCode::TypeInvalidTry, 207, "E0207"},
      {DiagnosticCode::TypeUnsatisfiedTraitBound, 208, "E0208"},
      {DiagnosticCode::TypeUnknownField, 209, "E0209"},
      {DiagnosticCode::TypeUnknownMethod, 210, "E0210"},
      {DiagnosticCode::TypeMissingMatchArm, 211, "E0211"},
      {DiagnosticCode::TypeImmutableAssignment, 212, "E0212"},
      {DiagnosticCode::TypeInvalidFfiAdapter, 213, "E0213"},
      {DiagnosticCode::TypeInvalidBreak, 214, "E0214"},
      {DiagnosticCode::TypeInvalidOptionalChain, 215, "E0215"},
      {DiagnosticCode::AnnotationUnresolved, 250, "E0250"},
      {DiagnosticCode::AnnotationInvalidTarget, 251, "E0251"},
      {DiagnosticCode::AnnotationInvalidSchema, 252, "E0252"},
      {DiagnosticCode::AnnotationInvalidArguments, 253, "E0253"},
      {DiagnosticCode::AnnotationDuplicate, 254, "E0254"},
      {DiagnosticCode::AnnotationRuntimePrivate, 255, "E0255"},
      {DiagnosticCode::LintUnusedVariable, 300, "W0300"},
      {DiagnosticCode::LintRedundantMut, 301, "W0301"},
      {DiagnosticCode::LintUnreachableCode, 302, "W0302"},
      {DiagnosticCode::LintUnusedFunction, 303, "W0303"},
      {DiagnosticCode::LintInfiniteLoop, 304, "W0304"},
      {DiagnosticCode::LintUnsafeTableMutation, 305, "W0305"},
      {DiagnosticCode::HostSourceRead, 400, "E0400"},
      {DiagnosticCode::HostProjectInvalid, 401, "E0401"},
      {DiagnosticCode::HostBuiltinInvalid, 402, "E0402"},
  };
  // A code added to the table without a row here fails at this line. It has to stop the test,
  // since the loop indexes both arrays with the same counter.
  ASSERT_EQ(std::size(cases), ALL_DIAGNOSTIC_CODES.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<std::uint16_t>(c.code), c.number);
    EXPECT_EQ(as_str(c.code), c.text);
    EXPECT_EQ(error_code(c.code), c.text);
    EXPECT_EQ(ALL_DIAGNOSTIC_CODES[i], c.code) << "table order at " << i;
    // Closes the round trip: code to number above, number back to code here.
    EXPECT_EQ(diagnostic_code_from_number(c.number), c.code);
  }
}

TEST(DiagnosticCode, OnlyLintsAreWarningsAndTextMatchesNumber) {
  for (DiagnosticCode code : ALL_DIAGNOSTIC_CODES) {
    const auto number = static_cast<std::uint16_t>(code);
    const std::string_view text = as_str(code);
    const bool lint = number >= 300 && number <= 305;
    // Asserted first, as the next lines read the first character and cut the rest off after it.
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[0], lint ? 'W' : 'E') << text;
    // `stoi` reads base 10, so leading zeros do not matter: `W0305` gives 305 and `E0001` gives 1.
    EXPECT_EQ(std::stoi(std::string(text.substr(1))), number) << text;
  }
}

TEST(DiagnosticCode, NumbersOutsideTheTableFindNothing) {
  // The numbers sit directly beside the blocks in use, such as 7 after 6, 99 and 109 around 100 to
  // 108, and 249 and 256 around 250 to 255, plus both ends of the 16-bit range.
  for (std::uint16_t number : {0, 7, 99, 109, 199, 216, 249, 256, 299, 306, 399, 403, 65535}) {
    EXPECT_FALSE(diagnostic_code_from_number(number).has_value()) << number;
  }
}

TEST(Builtins, TypeLookupIsExact) {
  struct Case {
    std::string_view name;
    std::optional<BuiltinId> id;
  };
  const Case cases[] = {
      {"String", BuiltinId::String}, {"Option", BuiltinId::Option},
      {"Result", BuiltinId::Result}, {"Vec", BuiltinId::Vec},
      {"HashMap", BuiltinId::HashMap}, {"Iter", BuiltinId::Iter},
      {"hashmap", std::nullopt},     {"HashMap ", std::nullopt},
      {" Vec", std::nullopt},        {"Ve", std::nullopt},
      {"Vecs", std::nullopt},        {"Iterator", std::nullopt},
      // Variants have ids but are not types.
      {"Some", std::nullopt},        {"None", std::nullopt},
      {"Ok", std::nullopt},          {"Err", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin_type(c.name), c.id) << c.name;
  // Pins the id itself, which a comparison between enumerators would not notice changing.
  EXPECT_EQ(static_cast<int>(*builtin_type("HashMap")), 4);
}

TEST(Builtins, IdsAndNames) {
  // The position in this list is the expected id. Types come before variants, which lets the
  // second loop use the same list for `BUILTIN_TYPES`.
  const std::string_view names[] = {"String", "Option", "Result", "Vec", "HashMap",
                                    "Iter",   "Some",   "None",   "Ok",  "Err"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(builtin_name(static_cast<BuiltinId>(i)), names[i]);
  }
  for (std::size_t i = 0; i < BUILTIN_TYPES.size(); ++i) {
    EXPECT_EQ(BUILTIN_TYPES[i].first, names[i]);
    EXPECT_EQ(static_cast<std::size_t>(BUILTIN_TYPES[i].second), i);
  }
}

TEST(Builtins, TraitLookup) {
  // Listed in enum order, from `Copy` at 0 to `Into` at 24; the index is compared with the id
  // found.
  const std::string_view traits[] = {
      "Copy", "Clone", "Debug", "Display", "Default", "PartialEq", "Eq", "PartialOrd", "Ord",
      "Hash", "Sized", "Send", "Sync", "Add", "Sub", "Mul", "Div", "Rem", "Neg", "Not",
      "Iterator", "IntoIterator", "ToString", "From", "Into"};
  ASSERT_EQ(std::size(traits), 25u);
  for (std::size_t i = 0; i < std::size(traits); ++i) {
    auto found = builtin_trait(traits[i]);
    ASSERT_TRUE(found.has_value()) << traits[i];
    EXPECT_EQ(static_cast<std::size_t>(*found), i) << traits[i];
    EXPECT_EQ(builtin_trait_name(*found), traits[i]);
  }
  EXPECT_EQ(builtin_trait("IntoIterator"), BuiltinTrait::IntoIterator);
  // `Iter` and `String` are builtin types but not traits, so the two lookups must stay separate.
  // `Clon` and `IntoIter` are prefixes of real traits and show that a partial match does not
  // count.
  for (std::string_view miss : {"Iter", "copy", "Copy ", "Clon", "IntoIter", "String", ""}) {
    EXPECT_FALSE(builtin_trait(miss).has_value()) << miss;
  }
}

TEST(Builtins, TransparentIteratorAdapters) {
  for (std::string_view name : {"map", "take", "skip", "filter", "enumerate", "filter_map"}) {
    EXPECT_TRUE(is_transparent_iterator_adapter(name)) << name;
  }
  // `filter_` lies between the accepted `filter` and `filter_map`, so neither a prefix nor an
  // extension of a known name may match.
  for (std::string_view name :
       {"Map", "maps", "ma", "filter_", "collect", "zip", "for_each", "map ", ""}) {
    EXPECT_FALSE(is_transparent_iterator_adapter(name)) << name;
  }
}

}  // namespace
}  // namespace kez::core

namespace kez::core {
namespace {

// Numbers forged by a cast are a defect of the caller, not a code to print.
TEST(CoreTablesDeathTest, ValuesOutsideTheTablesStop) {
  // Each value is the first one past a run of valid ones: 7 after parse code 6, 10 after `Err` at
  // 9, 25 after `Into` at 24. The number 7 gives an empty optional in
  // `diagnostic_code_from_number`, but once cast to the enum it has to stop.
  EXPECT_DEATH(as_str(static_cast<DiagnosticCode>(7)), "diagnostic code outside the code table");
  EXPECT_DEATH(builtin_name(static_cast<BuiltinId>(10)), "builtin id outside the builtin table");
  EXPECT_DEATH(builtin_trait_name(static_cast<BuiltinTrait>(25)),
               "builtin trait outside the trait table");
}

}  // namespace
}  // namespace kez::core
