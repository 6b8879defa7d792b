// Places that name a type or a trait: the generic parameters in scope
// where a type is written, the language's own traits in bounds and impl
// headers, and modules as the start of a type's path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/completion.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using test::find;

std::vector<CompletionItem> complete_at(std::string source, const std::vector<test::FileSpec>& others = {}) {
  const test::CursorFixture f = test::main_file_fixture(std::move(source), others);
  return completion::completions(f.analysis, f.position);
}

// "label kind score detail".
std::string describe_place(const CompletionItem* item) {
  if (item == nullptr) return "absent";
  return item->label + " " + std::to_string(static_cast<int>(item->kind)) + " " + std::to_string(item->score()) +
         " " + item->detail.value_or("-");
}

struct PlaceCase {
  const char* source;
  const char* label;
  const char* expected;  // `describe` of the item, or "absent"
};

void check_places(const std::vector<PlaceCase>& cases) {
  for (const PlaceCase& c : cases) {
    EXPECT_EQ(describe_place(find(complete_at(c.source), c.label)), c.expected) << c.source;
  }
}

constexpr const char* kItem = "Item 15 92 Item";

TEST(TypePlaceCompletion, GenericParametersWhereTheirOwnersWriteAType) {
  check_places({
      {"fn f<Item>(a: I$0) {}", "Item", kItem},
      {"fn f<Item>() -> I$0 {}", "Item", kItem},
      {"fn f<Item>() -> Vec<I$0> {}", "Item", kItem},
      {"fn f<Item>() -> Result<i64, $0> {}", "Item", kItem},
      {"fn f<Item>(g: fn(I$0) -> i64) {}", "Item", kItem},
      {"fn f<Item>() { let v: Option<I$0> = None; }", "Item", kItem},
      {"struct S<Item> { v: Vec<I$0> }", "Item", kItem},
      {"enum E<Item> { A(I$0) }", "Item", kItem},
      {"trait C<Item> { fn put(&self, x: I$0); }", "Item", kItem},
      // The impl's arguments are written as loose tokens of its header.
      {"struct W<T> {}\nimpl<Item> W<I$0> {}", "Item", kItem},
      {"trait C<T> {}\nstruct W<T> {}\nimpl<Item> C<Item> for W<I$0> {}", "Item", kItem},
      {"struct W<T> {}\nimpl<Item> W<Item> { fn get(&self) -> I$0 {} }", "Item", kItem},
      // The type a where clause constrains, and a bound's arguments.
      {"fn f<Item>(c: Item) where I$0 {}", "Item", kItem},
      {"trait C<T> {}\nfn f<Item, K>(c: K) where K: C<I$0> {}", "Item", kItem},
      {"fn f<Item: Clone + Copy>(a: I$0) {}", "Item", "Item 15 92 Item: Clone + Copy"},
  });
}

TEST(TypePlaceCompletion, GenericParametersStayOutOfValuesBoundsAndOtherItems) {
  check_places({
      {"fn f<Item>() { let v = I$0; }", "Item", "absent"},
      {"fn f<Item>() { I$0 }", "Item", "absent"},
      {"fn f<Item>(a: i64) { f(I$0) }", "Item", "absent"},
      {"fn g<Item>() {}\nfn f() -> I$0 {}", "Item", "absent"},
      {"struct S<Item> {}\nfn f() -> I$0 {}", "Item", "absent"},
      // Its own declaration, and a bound, which takes a trait.
      {"fn f<I$0>() {}", "I", "absent"},
      {"fn f<Item, K: I$0>() {}", "Item", "absent"},
      {"fn f<Item, K>() where K: I$0 {}", "Item", "absent"},
  });
}

TEST(TypePlaceCompletion, InnerGenericParameterHidesTheOuterOne) {
  const std::vector<CompletionItem> items =
      complete_at("struct W<T> {}\nimpl<T: Clone> W<T> { fn m<T: Copy>(&self) -> $0 {} }");
  EXPECT_EQ(describe_place(find(items, "T")), "T 15 92 T: Copy");
  std::size_t count = 0;
  for (const CompletionItem& item : items) count += item.label == "T" ? 1 : 0;
  EXPECT_EQ(count, 1u);
}

constexpr const char* kAdd = "Add 10 90 trait Add (built-in)";

TEST(TypePlaceCompletion, BuiltinTraitsInBoundsAndImplHeaders) {
  check_places({
      {"struct M {}\nimpl A$0 for M {}", "Add", kAdd},
      {"struct M {}\nimpl $0", "PartialEq", "PartialEq 10 90 trait PartialEq (built-in)"},
      {"fn f<T: A$0>() {}", "Add", kAdd},
      {"fn f<T: Clone + A$0>() {}", "Add", kAdd},
      {"fn f<T>() where T: A$0 {}", "Add", kAdd},
      {"fn f<T>() where T: Clone + A$0 {}", "Add", kAdd},
      // A trait of the program named like one of the language's wins.
      {"trait Add {}\nstruct M {}\nimpl A$0 for M {}", "Add", "Add 10 88 trait Add"},
  });
}

TEST(TypePlaceCompletion, BuiltinTraitsNowhereElse) {
  check_places({
      {"fn f() { let x = A$0; }", "Add", "absent"},
      {"fn f() -> A$0 {}", "Add", "absent"},
      {"fn f(a: A$0) {}", "Add", "absent"},
      {"struct M {}\ntrait T {}\nimpl T for A$0 {}", "Add", "absent"},
  });
}

TEST(TypePlaceCompletion, BoundAfterPlusOffersNoValues) {
  const std::vector<CompletionItem> items = complete_at("fn helper() {}\nfn f<T: Clone + $0>() {}");
  EXPECT_TRUE(find(items, "Add"));
  EXPECT_FALSE(find(items, "helper"));
  EXPECT_FALSE(find(items, "let"));
}

// An annotation's parameter may write `List<T>` for `Vec<T>`, nested in
// itself only; nowhere else is it a type.
TEST(TypePlaceCompletion, ListOnlyInAnAnnotationsParameters) {
  constexpr const char* kList = "List 14 90 List<T> (annotation parameter list)";
  check_places({
      {"annotation A(on: L$0);", "List", kList},
      {"annotation A(on: $0);", "List", kList},
      {"annotation A(on: List<L$0>);", "List", kList},
      {"annotation A(on: List<List<$0>>);", "List", kList},
      {"annotation A(on: Vec<L$0>);", "List", "absent"},
      {"fn f(on: L$0) {}", "List", "absent"},
      {"struct S { on: L$0 }", "List", "absent"},
      {"struct List {}\nannotation A(on: L$0);", "List", "List 7 88 struct List"},
  });
}

TEST(TypePlaceCompletion, ModulesStartATypesPath) {
  const std::vector<test::FileSpec> shapes = {{2, "/w/shapes.kez", "pub struct Square {}\n"}};
  for (const char* source : {"fn f(s: sh$0) {}", "fn f() -> sh$0 {}", "struct P { s: sh$0 }"}) {
    const std::vector<CompletionItem> items = complete_at(std::string("fn shout() {}\n") + source, shapes);
    ASSERT_TRUE(find(items, "shapes")) << source;
    EXPECT_EQ(find(items, "shapes")->kind, CompletionKind::Module) << source;
    EXPECT_FALSE(find(items, "shout")) << source << ": a function names no type";
  }
}

}  // namespace
}  // namespace kez::ide
