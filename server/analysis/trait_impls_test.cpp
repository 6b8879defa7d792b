/*
 * Runs trait_impl_findings over short source texts and compares what it reports with expected
 * strings of the form "line: message". A helper builds the member index and the syntax tree from
 * the same text, then turns each finding into such a string, so the tests check both the wording
 * and the place. One test goes through a table of sources with the tree given. The other runs a
 * single source with and without the tree, because the tree decides where a parameter's finding is
 * shown. Whole vectors are compared, so the order of the findings is part of what is checked.
 */
#include "server/analysis/trait_impls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/analysis/member_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

// One row of the table. An empty `expected` means that the source must give no finding at all, not
// that the row is unchecked.
struct ImplCase {
  std::string name;
  std::string source;
  std::vector<std::string> expected;  // "line: message", lines from 1
};

// Index and tree must come from the same `source`, as the findings' offsets are counted in that
// text. Without `with_tree` the root passed is null, which selects the fallback places.
std::vector<std::string> findings(const std::string& source, bool with_tree) {
  const testing::MemberWorkspace ws(source);
  const syntax::Parse parse = syntax::parse_source_file(source);
  std::vector<std::string> out;
  const syntax::SyntaxNode* root = with_tree ? &parse.root : nullptr;
  for (const TraitImplFinding& f : trait_impl_findings(ws.index(), *ws.index().def_map, FileId(0), root)) {
    EXPECT_EQ(f.range.file, FileId(0));
    const auto line = 1 + std::count(source.begin(), source.begin() + f.range.range.start, '\n');
    out.push_back(std::to_string(line) + ": " + f.message);
  }
  return out;
}

const std::string kShape =
    "trait Shape {\n"
    "    fn area(&self) -> f64;\n"
    "    fn scale(&mut self, by: f64, name: String);\n"
    "    fn describe(&self) -> String { \"shape\" }\n"
    "}\n"
    "struct Sq { s: f64 }\n";

TEST(TraitImpls, ImplsAgainstTheirTraits) {
  // The cases with `Vec<i64>` against `Vec<f64>` and a plain `i64` against `f64` expect findings,
  // although Ty::is_compatible_with accepts both pairs. The check therefore needs a stricter
  // comparison of number kinds than that method alone.
  const std::vector<ImplCase> cases = {
      {"a complete impl, the default left out",
       kShape +
           "impl Shape for Sq {\n"
           "    fn area(&self) -> f64 { self.s }\n"
           "    fn scale(&mut self, by: f64, name: String) {}\n"
           "}\n",
       {}},
      {"a required method left out, shown at the `impl` line",
       kShape + "/// Squares.\nimpl Shape\n    for Sq {\n    fn area(&self) -> f64 { self.s }\n}\n",
       {"8: impl of trait `Shape` for `Sq` is missing method `scale`"}},
      {"an empty impl too",
       kShape + "impl Shape for Sq {\n}\n",
       {"7: impl of trait `Shape` for `Sq` is missing method `area`",
        "7: impl of trait `Shape` for `Sq` is missing method `scale`"}},
      {"a method the trait does not declare",
       kShape +
           "impl Shape for Sq {\n"
           "    fn area(&self) -> f64 { self.s }\n"
           "    fn scale(&mut self, by: f64, name: String) {}\n"
           "    fn perimeter(&self) -> f64 { 4.0 * self.s }\n"
           "}\n",
       {"10: method `perimeter` is not a member of trait `Shape`"}},
      {"another return type",
       kShape +
           "impl Shape for Sq {\n"
           "    fn area(&self) -> String { \"big\" }\n"
           "    fn scale(&mut self, by: f64, name: String) {}\n"
           "}\n",
       {"8: method `area` returns `String` but trait `Shape` declares `f64`"}},
      {"a parameter of another type, shown at that parameter",
       kShape +
           "impl Shape for Sq {\n"
           "    fn area(&self) -> f64 { self.s }\n"
           "    fn scale(&mut self,\n"
           "             by: f64,\n"
           "             name: bool) {}\n"
           "}\n",
       {"11: parameter 2 of method `scale` has type `bool` but trait `Shape` declares `String`"}},
      {"another number of parameters",
       kShape +
           "impl Shape for Sq {\n"
           "    fn area(&self) -> f64 { self.s }\n"
           "    fn scale(&mut self, by: f64) {}\n"
           "}\n",
       {"9: method `scale` takes 1 parameters but trait `Shape` declares 2"}},
      {"a receiver the trait does not have, and one it has left out",
       "trait Make {\n    fn make() -> i64;\n    fn get(&self) -> i64;\n}\nstruct P {}\n"
       "impl Make for P {\n    fn make(&self) -> i64 { 1 }\n    fn get() -> i64 { 2 }\n}\n",
       {"7: method `make` takes a `self` receiver, unlike its declaration in trait `Make`",
        "8: method `get` lacks a `self` receiver, unlike its declaration in trait `Make`"}},
      {"generic parameters and Self are open",
       "trait Conv<T> {\n    fn to(&self, other: Self) -> T;\n    fn size(&self, x: T) -> i64;\n}\nstruct P {}\n"
       "impl Conv<f64> for P {\n    fn to(&self, other: P) -> f64 { 1.0 }\n"
       "    fn size(&self, x: i64) -> i64 { x }\n}\n",
       {}},
      {"the two number kinds are two types, at every depth",
       "trait Feed {\n    fn size(&self) -> i64;\n    fn scale(&self, by: f64);\n"
       "    fn all(&self) -> Vec<f64>;\n    fn step(&self) -> fn(f64) -> f64;\n}\nstruct P {}\n"
       "impl Feed for P {\n    fn size(&self) -> f64 { 1.0 }\n    fn scale(&self, by: i64) {}\n"
       "    fn all(&self) -> Vec<i64> { [1] }\n    fn step(&self) -> fn(i64) -> i64 { |x: i64| x }\n}\n",
       {"9: method `size` returns `f64` but trait `Feed` declares `i64`",
        "10: parameter 1 of method `scale` has type `i64` but trait `Feed` declares `f64`",
        "11: method `all` returns `Vec<i64>` but trait `Feed` declares `Vec<f64>`",
        "12: method `step` returns `fn(i64) -> i64` but trait `Feed` declares `fn(f64) -> f64`"}},
      {"Self on either side",
       "trait Make {\n    fn make() -> Self;\n    fn same(&self, other: Self) -> Self;\n}\nstruct P {}\n"
       "impl Make for P {\n    fn make() -> P { P {} }\n    fn same(&self, other: Self) -> Self { other }\n}\n",
       {}},
      {"generic methods compare through their own parameters",
       "trait Mapper {\n    fn apply<U>(&self, f: fn(i64) -> U) -> U;\n}\nstruct M {}\n"
       "impl Mapper for M {\n    fn apply<V>(&self, f: fn(i64) -> V) -> V { f(1) }\n}\n",
       {}},
      {"containers compare their elements",
       "trait Bag {\n    fn items(&self) -> Vec<i64>;\n}\nstruct B {}\n"
       "impl Bag for B {\n    fn items(&self) -> Vec<String> { Vec::new() }\n}\n",
       {"6: method `items` returns `Vec<String>` but trait `Bag` declares `Vec<i64>`"}},
      {"an impl without a trait and one of a built-in trait are not checked",
       "struct P {}\nimpl P {\n    fn area(&self) -> f64 { 1.0 }\n}\n"
       "impl Display for P {\n    fn anything(&self) -> i64 { 1 }\n}\n",
       {}},
  };
  // The trace adds the case's name to a failure message, and EXPECT_EQ lets the remaining cases
  // run after one has failed.
  for (const ImplCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findings(c.source, true), c.expected);
  }
}

// Without the file's tree a parameter's finding falls back to its method's
// name; nothing is lost.
TEST(TraitImpls, ParameterFindingsWithoutATree) {
  const std::string source = kShape +
                             "impl Shape for Sq {\n"
                             "    fn area(&self) -> f64 { self.s }\n"
                             "    fn scale(&mut self,\n"
                             "             by: bool,\n"
                             "             name: String) {}\n"
                             "}\n";
  // No tree is given, so the line is that of the method's name.
  EXPECT_EQ(findings(source, false),
            std::vector<std::string>{"9: parameter 1 of method `scale` has type `bool` but trait `Shape` declares `f64`"});
  // With the tree the message stays the same and only the place moves, to the parameter itself.
  EXPECT_EQ(findings(source, true),
            std::vector<std::string>{"10: parameter 1 of method `scale` has type `bool` but trait `Shape` declares `f64`"});
}

}  // namespace
}  // namespace kez::analysis
