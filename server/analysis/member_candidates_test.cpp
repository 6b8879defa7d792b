// Member candidates after "." and "::" on user and standard types, and the
// member a name resolves to, on small workspaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "server/analysis/member_index.hpp"
#include "server/analysis/member_test_support.hpp"

namespace kez::analysis {
namespace {

using testing::MemberWorkspace;
using Lines = std::vector<std::string>;

// Order and repeats are kept as the index returned them, so a test that compares this list checks
// which members are there and how they are sorted, but not their types or where they come from.
std::vector<std::string> names(const std::vector<MemberCandidate>& candidates) {
  std::vector<std::string> out;
  for (const MemberCandidate& c : candidates) out.push_back(c.name);
  return out;
}

// A resolution in one line, for comparing two ways of reaching it.
std::string describe(const std::optional<MemberResolution>& r) {
  // A missing name and an ambiguous one both arrive here as an empty optional, so the text cannot
  // tell them apart.
  if (!r) return "none";
  // An origin is either a definition of the program or a standard symbol. The symbol is only
  // dereferenced once def() has come back null.
  std::string origin = r->origin.def() ? "def " + std::to_string(r->origin.def()->value)
                                       : "std " + std::to_string(*r->origin.symbol());
  // Only the number of generics and bounds and the presence of a receiver go into the text. Two
  // resolutions that differ just in Ref against RefMut, or in which bound they carry, read the
  // same.
  return r->ty.to_string() + " kind " + std::to_string(static_cast<int>(r->kind)) + " " + origin + " generics " +
         std::to_string(r->generics->size()) + " bounds " + std::to_string(r->bounds->size()) +
         (r->receiver ? " receiver" : "");
}

TEST(FieldCandidates, InstantiatedForTheReceiver) {
  MemberWorkspace ws(R"(
struct S<T> { v: T, w: Vec<T>, n: i64 }
fn f<U>() {}
)");
  const MemberIndex& index = ws.index();
  // T becomes i64 on its own and inside Vec<T>, while n never mentions T. The rows are sorted by
  // name, so n comes before v and w although it is declared last.
  EXPECT_EQ(ws.render(index.field_candidates(ws.ty("S<i64>"))),
            (Lines{"n: i64 @decl", "v: i64 @decl", "w: Vec<i64> @decl"}));
  // The receiver is built by hand to give S an unknown argument. Such an argument does not replace
  // T: the fields keep the parameter as declared instead of turning unknown.
  EXPECT_EQ(ws.render(index.field_candidates(Ty::named(NamedTy::make(ws.def("S"), "S", {Ty::unknown()})))),
            (Lines{"n: i64 @decl", "v: T @decl", "w: Vec<T> @decl"}));
  // The type is read inside f, where U is in scope. T is then replaced by U, another parameter, so
  // the rows show U and not the T of the declaration.
  EXPECT_EQ(ws.render(index.field_candidates(ws.ty_in("f", "S<U>"))),
            (Lines{"n: i64 @decl", "v: U @decl", "w: Vec<U> @decl"}));

  const std::optional<MemberResolution> v = index.resolve_field(ws.ty("S<bool>"), "v");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ty, Ty::boolean());
  EXPECT_EQ(v->kind, MemberKind::Field);
  // The all-ones id stands in for a null def(), so a field without a definition fails the
  // comparison instead of dereferencing null.
  EXPECT_EQ(v->origin.def() ? *v->origin.def() : DefId(~0u), ws.def("S::v"));
  EXPECT_EQ(v->receiver, std::nullopt);
  // S has a parameter, yet the field lists none: T is already settled by the receiver, and these
  // lists hold what the member itself declares.
  EXPECT_TRUE(v->generics->empty());
  EXPECT_TRUE(v->bounds->empty());
  EXPECT_EQ(index.resolve_field(ws.ty("S<bool>"), "missing"), std::nullopt);

  // Only a named type with a template has fields.
  for (const Ty& ty : {Ty::i64(), Ty::unknown(), ws.ty("Vec<S<i64>>"), ws.ty_in("f", "U")}) {
    // The Vec case shows that the lookup does not reach into a type argument: S has fields, a Vec
    // of S has none.
    EXPECT_TRUE(index.field_candidates(ty).empty()) << ty;
  }
}

TEST(MemberCandidates, FieldAndMethodOfOneNameAreAmbiguousTogether) {
  MemberWorkspace ws(R"(
struct P { x: i64 }
impl P { fn x(&self) -> bool {} }
)");
  const MemberIndex& index = ws.index();
  const Ty p = ws.ty("P");
  // Fields and methods are looked up apart, so each call sees a single x and succeeds. The clash
  // only appears in the combined list that follows a dot.
  EXPECT_EQ(index.resolve_field(p, "x")->ty, Ty::i64());
  EXPECT_EQ(index.resolve_method(p, "x")->kind, MemberKind::Method);
  EXPECT_EQ(ws.render(index.instance_candidates(p)),
            (Lines{"x: i64 @decl", "x: fn() -> bool @impl(impl P)"}));
  // unique_named wants exactly one row of the name; with a field x and a method x it gives nothing
  // and does not prefer the field.
  EXPECT_EQ(member::unique_named(index.instance_candidates(p), "x"), std::nullopt);
}

TEST(MemberCandidates, OneNameFromTwoPlacesResolvesToNothing) {
  MemberWorkspace ws(R"(
trait Show { fn show(&self) -> String; }
struct A {}
struct B {}
impl A { fn twice(&self) {} }
impl A { fn twice(&self) {} fn once(&self) -> i64 {} }
impl B { fn show(&self) -> String {} }
impl Show for B { fn show(&self) -> String {} }
impl<T> Vec<T> { fn len(&self) -> i64 {} fn mine(&self) -> T {} }
)");
  const MemberIndex& index = ws.index();
  // Two separate impl blocks of A both define twice, and neither wins. The clash is confined to
  // that name, so once still resolves from the second block.
  EXPECT_EQ(index.resolve_method(ws.ty("A"), "twice"), std::nullopt);
  EXPECT_EQ(index.resolve_method(ws.ty("A"), "once")->ty.to_string(), "fn() -> i64");
  // An inherent method does not take precedence over a trait's method of the same name; the two
  // make show ambiguous.
  EXPECT_EQ(index.resolve_method(ws.ty("B"), "show"), std::nullopt);
  // Both rows tie on kind and name, so the order comes from the definitions: impl B is declared
  // before impl Show for B.
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(ws.ty("B"), std::nullopt)),
            (Lines{"show: fn() -> String @impl(impl B)", "show: fn() -> String @trait_impl(impl Show for B, Show)"}));

  // A user impl of a standard type meets the standard library's members.
  const Ty v = ws.ty("Vec<bool>");
  // The standard Vec already has a len, so the user's len makes two. mine exists only in the
  // user's impl and push only in the standard library, which is why both of those resolve.
  EXPECT_EQ(index.resolve_method(v, "len"), std::nullopt);
  const std::optional<MemberResolution> mine = index.resolve_method(v, "mine");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->ty.to_string(), "fn() -> bool");
  const std::optional<MemberResolution> push = index.resolve_method(v, "push");
  ASSERT_TRUE(push);
  // A standard member is identified by a symbol and has no definition in the workspace, the
  // reverse of a user's member.
  EXPECT_TRUE(push->origin.symbol());
  EXPECT_EQ(push->ty.to_string(), "fn(bool) -> ()");
  EXPECT_EQ(push->receiver, ReceiverKind::RefMut);
}

TEST(MemberCandidates, TraitDefaultsUntilOverriddenAndRequiredOnesOnlyWhenDefined) {
  MemberWorkspace ws(R"(
trait Greet {
    fn name(&self) -> String;
    fn hello(&self) -> String { "hi" }
    fn bye(&self) -> String { "bye" }
    fn make() -> i64 { 0 }
}
struct Quiet {}
struct Loud {}
impl Greet for Quiet {}
impl Greet for Loud {
    fn name(&self) -> String {}
    fn bye(&self) -> String {}
}
)");
  const MemberIndex& index = ws.index();
  // name is missing here because Quiet never defines it and the trait gives it no body. make is
  // missing for another reason: it takes no self, so it belongs to the associated list.
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(ws.ty("Quiet"), std::nullopt)),
            (Lines{"bye: fn() -> String @trait_default(impl Greet for Quiet, Greet)",
                   "hello: fn() -> String @trait_default(impl Greet for Quiet, Greet)"}));
  // The override of bye replaces the trait's default. Were both listed, bye would have two rows
  // and resolve to nothing.
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(ws.ty("Loud"), std::nullopt)),
            (Lines{"bye: fn() -> String @trait_impl(impl Greet for Loud, Greet)",
                   "hello: fn() -> String @trait_default(impl Greet for Loud, Greet)",
                   "name: fn() -> String @trait_impl(impl Greet for Loud, Greet)"}));
  EXPECT_EQ(ws.render(index.associated_candidates(ws.ty("Loud"))),
            (Lines{"make: fn() -> i64 @trait_default(impl Greet for Loud, Greet)"}));
  // An overridden method leads to its definition in the impl, an inherited one to the definition
  // in the trait, even though the candidate's position names the impl in both cases.
  EXPECT_EQ(*index.resolve_method(ws.ty("Loud"), "bye")->origin.def(), ws.def("impl Greet for Loud::bye"));
  EXPECT_EQ(*index.resolve_method(ws.ty("Loud"), "hello")->origin.def(), ws.def("Greet::hello"));
}

TEST(MemberCandidates, TraitArgumentsOfAnImplReachItsMembers) {
  MemberWorkspace ws(R"(
trait Convert<U> {
    fn into(&self) -> U;
    fn back(&self, u: U) -> bool { true }
}
struct S<T> {}
impl<T> Convert<Vec<T>> for S<T> { fn into(&self) -> Vec<T> {} }
)");
  // Two substitutions are chained for back. It is written with the trait's U, which the impl sets
  // to Vec<T>, and the receiver S<i64> sets T to i64, giving Vec<i64>. into is written with T and
  // needs only the second step. The position still prints the impl as declared.
  EXPECT_EQ(ws.render(ws.index().method_candidates_with_scope(ws.ty("S<i64>"), std::nullopt)),
            (Lines{"back: fn(Vec<i64>) -> bool @trait_default(impl Convert<Vec<T>> for S<T>, Convert)",
                   "into: fn() -> Vec<i64> @trait_impl(impl Convert<Vec<T>> for S<T>, Convert)"}));
}

TEST(MemberCandidates, BoundsOfGenericParametersAndTheCallingScope) {
  MemberWorkspace ws(R"(
trait Show { fn show(&self) -> String; fn make() -> Self; }
trait Sum<X> { fn add(&self, x: X) -> X; }
struct Box2<T> {}
impl<T> Box2<T> {
    fn plain(&self, t: T) {}
    fn scoped(&self, t: T) where T: Show {}
}
fn g<P: Show + Sum<i64>>() {}
)");
  const MemberIndex& index = ws.index();
  // A parameter has the methods of its bounds, with the bound's arguments filled in: Sum<i64>
  // turns X into i64. Show also declares make, but without a receiver it is no method candidate.
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(ws.ty_in("g", "P"), std::nullopt)),
            (Lines{"add: fn(i64) -> i64 @trait(Sum)", "show: fn() -> String @trait(Show)"}));

  // T of the impl has no bound of its own; `scoped` adds one for its body.
  const Ty t = ws.ty_in("impl Box2<T>", "T");
  EXPECT_TRUE(index.method_candidates_with_scope(t, std::nullopt).empty());
  // Passing a scope is not enough by itself: plain belongs to the same impl but has no where
  // clause, so T still has no methods there.
  EXPECT_TRUE(index.method_candidates_with_scope(t, ws.def("impl Box2<T>::plain")).empty());
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(t, ws.def("impl Box2<T>::scoped"))),
            (Lines{"show: fn() -> String @trait(Show)"}));
  // resolve_method takes no scope and so cannot see the where clause of scoped. Callers inside a
  // function body need resolve_method_in to find methods that such a clause brings.
  EXPECT_EQ(index.resolve_method(t, "show"), std::nullopt);
  EXPECT_EQ(index.resolve_method_in(t, "show", ws.def("impl Box2<T>::scoped"))->kind, MemberKind::Method);
  // The scope plays no part for a type that is not a parameter.
  EXPECT_EQ(names(index.method_candidates_with_scope(ws.ty("Box2<i64>"), ws.def("impl Box2<T>::scoped"))),
            (Lines{"plain", "scoped"}));

  // A receiver whose type is the trait itself.
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(ws.ty("Sum<bool>"), std::nullopt)),
            (Lines{"add: fn(bool) -> bool @trait(Sum)"}));
}

TEST(AssociatedCandidates, VariantsAndAssociatedFunctionsOfAnEnum) {
  MemberWorkspace ws(R"(
enum E { A, B(i64), C { x: i64 } }
impl E { fn make() -> E {} fn get(&self) -> i64 {} }
)");
  const MemberIndex& index = ws.index();
  // Kind is compared before name, so the function make precedes variant A. get takes self and is
  // left out. Only the tuple variant B is callable; the unit variant A and the record variant C
  // are plain values of type E.
  EXPECT_EQ(ws.render(index.associated_candidates(ws.ty("E"))),
            (Lines{"make: fn() -> E @impl(impl E)", "A: E @decl", "B: fn(i64) -> E @decl", "C: E @decl"}));
  const std::vector<MemberCandidate> list = index.associated_candidates(ws.ty("E"));
  EXPECT_EQ(list[2].resolution.kind, MemberKind::Variant);
  // Index 2 is B in the order checked above. The callable type of a tuple variant carries the
  // variant's definition as its origin.
  EXPECT_EQ(list[2].resolution.ty.callable().origin, ws.def("E::B"));
  EXPECT_EQ(list[0].resolution.kind, MemberKind::AssociatedFunction);
  EXPECT_EQ(list[0].resolution.receiver, std::nullopt);

  // Fields of a record variant are reached through the variant's definition together with the enum
  // type, since the type alone does not say which variant is meant.
  const std::optional<MemberResolution> x = index.resolve_variant_field(ws.def("E::C"), ws.ty("E"), "x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->ty, Ty::i64());
  EXPECT_EQ(*x->origin.def(), ws.def("E::C::x"));
  EXPECT_EQ(index.resolve_variant_field(ws.def("E::C"), ws.ty("E"), "y"), std::nullopt);
  // B holds its i64 by position, so it has no field that a name could reach.
  EXPECT_EQ(index.resolve_variant_field(ws.def("E::B"), ws.ty("E"), "x"), std::nullopt);
}

TEST(AssociatedCandidates, GenericEnumVariantsAndRecordFieldsInstantiate) {
  MemberWorkspace ws(R"(
enum E<T> { N, W(T, bool), R { t: T } }
enum F {}
)");
  const MemberIndex& index = ws.index();
  EXPECT_EQ(ws.render(index.associated_candidates(ws.ty("E<String>"))),
            (Lines{"N: E<String> @decl", "R: E<String> @decl", "W: fn(String, bool) -> E<String> @decl"}));
  // The enum type supplies the arguments: T is String in E<String>, and so t is a String.
  EXPECT_EQ(index.resolve_variant_field(ws.def("E::R"), ws.ty("E<String>"), "t")->ty, Ty::string());
  // The variant belongs to E, not to F.
  EXPECT_EQ(index.resolve_variant_field(ws.def("E::R"), ws.ty("F"), "t"), std::nullopt);
}

// A struct of the standard library that no built-in type stands for is a
// named type with its declared fields, found after a dot and nowhere else;
// a program's struct of the same name hides it.
TEST(FieldCandidates, StandardStructsHaveTheirDeclaredFields) {
  // The second source declares a struct with the name of a standard one. The first source does not
  // import it, so the name there must keep its standard meaning.
  MemberWorkspace ws("fn f() {}\n", {{"util.kez", "pub struct AnnotationEntry { x: i64 }\n"}});
  const MemberIndex& index = ws.index();
  const Ty entry = ws.ty("AnnotationEntry");
  ASSERT_TRUE(entry.is(TyKind::Named)) << entry;
  EXPECT_EQ(ws.render(index.field_candidates(entry)),
            (Lines{"annotation: String @std", "args: HashMap<String, ?> @std", "target: AnnotationTarget @std"}));
  EXPECT_EQ(ws.render(index.field_candidates(ws.ty("Vec<AnnotationTarget>"))), Lines{});
  EXPECT_EQ(ws.render(index.field_candidates(ws.ty("AnnotationTarget"))),
            (Lines{"kind: String @std", "module: String @std", "path: Vec<String> @std"}));
  // The list after a dot includes standard fields too, and here it holds nothing else.
  EXPECT_EQ(ws.render(index.instance_candidates(ws.ty("AnnotationTarget"))),
            (Lines{"kind: String @std", "module: String @std", "path: Vec<String> @std"}));
  EXPECT_EQ(ws.render(index.associated_candidates(entry)), Lines{});
  EXPECT_EQ(ws.render(index.associated_candidates(ws.ty("Annotations"))),
            (Lines{"find: fn(String) -> Vec<AnnotationEntry> @std", "load: fn(AnnotationEntry) -> ? @std"}));
  EXPECT_EQ(ws.render(index.field_candidates(ws.ty("Annotations"))), Lines{});

  // A standard field resolves like a declared one, except that its origin is a symbol.
  const std::optional<MemberResolution> args = index.resolve_field(entry, "args");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->kind, MemberKind::Field);
  EXPECT_NE(args->origin.symbol(), nullptr);
  EXPECT_EQ(args->receiver, std::nullopt);
  EXPECT_EQ(index.resolve_field(entry, "missing"), std::nullopt);
  // The same name asked for as a method or after "::" gives nothing, so fields do not leak into
  // the other two lookups.
  EXPECT_EQ(index.resolve_method(entry, "args"), std::nullopt);
  EXPECT_EQ(index.resolve_associated(entry, "args"), std::nullopt);

  // Inside `util` the program's own struct is meant.
  const Ty own = index.lower_type_syntax(ws.def("AnnotationEntry"), std::string("AnnotationEntry"));
  // The name is now lowered from the definition inside util, which gives the single declared field
  // in place of the three standard ones.
  EXPECT_EQ(ws.render(index.field_candidates(own)), Lines{"x: i64 @decl"});
  // Here the struct stands in the workspace's first source, where it hides the standard one
  // without any scope being named.
  MemberWorkspace hidden("struct AnnotationEntry { x: i64 }\n");
  EXPECT_EQ(hidden.render(hidden.index().field_candidates(hidden.ty("AnnotationEntry"))), Lines{"x: i64 @decl"});
}

// Every field of a wide generic struct and of a wide record variant
// resolves to its own definition and type, and a repeated name stays
// ambiguous. Resolving one field used to build and sort a candidate for
// every field, so these lookups cost the square of the width.
TEST(FieldResolution, EveryFieldOfWideStructsAndVariants) {
  const int width = 3000;
  std::string fields;
  // Types alternate by index: f0 is T, f1 is String, f2 is T again. A lookup that lands on a
  // neighbouring field therefore shows up in the type as well as in the definition.
  for (int i = 0; i < width; ++i) fields += "f" + std::to_string(i) + (i % 2 == 0 ? ": T, " : ": String, ");
  // The struct repeats twice with equal types, the variant with i64 and bool. Both must stay
  // ambiguous, so agreement of the types does not rescue a repeated name.
  MemberWorkspace ws("struct W<T> { " + fields + "twice: i64, twice: i64 }\nenum E<T> { R { " + fields +
                     "twice: i64, twice: bool } }\n");
  const MemberIndex& index = ws.index();
  const Ty struct_ty = ws.ty("W<bool>");
  const Ty enum_ty = ws.ty("E<bool>");
  const DefId owner = ws.def("W");
  const DefId variant = ws.def("E::R");
  auto member = [&](DefId of, const std::string& name) {
    // The expected id comes from the definition map and not from the index under test. A member
    // the map lacks becomes the all-ones id and fails the comparison.
    const Definition* found = ws.map().resolve_member(of, name);
    return found != nullptr ? found->id : DefId(~0u);
  };
  int resolved = 0;
  for (int i = 0; i < width; ++i) {
    const std::string name = "f" + std::to_string(i);
    const Ty expected = i % 2 == 0 ? Ty::boolean() : Ty::string();
    const std::optional<MemberResolution> field = index.resolve_field(struct_ty, name);
    const std::optional<MemberResolution> variant_field = index.resolve_variant_field(variant, enum_ty, name);
    // This stops the test before the dereferences below, and the streamed name tells which of the
    // 3000 fields failed.
    ASSERT_TRUE(field && variant_field) << name;
    EXPECT_EQ(field->ty, expected) << name;
    EXPECT_EQ(*field->origin.def(), member(owner, name)) << name;
    EXPECT_EQ(variant_field->ty, expected) << name;
    EXPECT_EQ(*variant_field->origin.def(), member(variant, name)) << name;
    ++resolved;
  }
  EXPECT_EQ(resolved, width);
  EXPECT_EQ(index.resolve_field(struct_ty, "twice"), std::nullopt);
  EXPECT_EQ(index.resolve_variant_field(variant, enum_ty, "twice"), std::nullopt);
  // The last field is f2999, so f3000 is one past the end and must not be found.
  EXPECT_EQ(index.resolve_field(struct_ty, "f" + std::to_string(width)), std::nullopt);
}

// Resolving one associated name gives what picking it among all the
// candidates gives: the one of that name, with its instantiated type, and
// none when it is missing or named twice (a variant and a function, an
// inherent and a trait function, a trait's default). Over a wide enum every
// variant resolves to its own definition; picking among all the candidates
// cost the square of the width.
TEST(AssociatedCandidates, OneNameResolvesAsAmongAllCandidates) {
  const int width = 3000;
  std::string variants;
  // Even variants carry a T and odd ones carry nothing, so V0 is a constructor function and V1 a
  // plain value.
  for (int i = 0; i < width; ++i) variants += "V" + std::to_string(i) + (i % 2 == 0 ? "(T), " : ", ");
  // Each clash is planted here: Twice is a variant and an inherent function, and make is inherent
  // for every E<T> but also comes from Make for E<i64>. made has only the trait's default, and
  // S<bool> has Make while S<i64> does not.
  MemberWorkspace ws("enum E<T> { " + variants + "Twice, R { x: T } }\n"
                     "trait Make { fn make() -> i64; fn made() -> bool {} }\n"
                     "impl<T> E<T> { fn Twice() {} fn new() -> E<T> {} fn make() -> bool {} fn get(&self) {} }\n"
                     "impl Make for E<i64> { fn make() -> i64 {} }\n"
                     "struct S<T> {}\n"
                     "impl Make for S<bool> { fn make() -> i64 {} }\n");
  const MemberIndex& index = ws.index();
  struct Row {
    const char* type;
    std::vector<std::string> names;
  };
  // The rows mix names that resolve with names that must not: get takes self, S<i64> has no impl
  // of Make, and S has no new. The last four types cover standard members.
  const std::vector<Row> rows = {
      {"E<String>", {"V0", "V1", "V2999", "R", "Twice", "new", "make", "made", "get", "missing"}},
      {"E<i64>", {"V0", "new", "make", "made"}},
      {"S<bool>", {"make", "made", "new"}},
      {"S<i64>", {"make"}},
      {"Option<i64>", {"Some", "None", "unwrap", "missing"}},
      {"Result<i64, String>", {"Ok", "Err"}},
      {"Vec<String>", {"new", "len", "with_capacity"}},
      {"HashMap<String, i64>", {"new", "insert"}},
  };
  int found = 0;
  for (const Row& row : rows) {
    const Ty ty = ws.ty(row.type);
    // The full list is built once per type and shared by its names. Rebuilding it for each name
    // would repeat the whole work over the 3000 variants.
    const std::vector<MemberCandidate> all = index.associated_candidates(ty);
    for (const std::string& name : row.names) {
      const std::optional<MemberResolution> one = index.resolve_associated(ty, name);
      EXPECT_EQ(describe(one), describe(member::unique_named(all, name))) << row.type << " " << name;
      found += one.has_value() ? 1 : 0;
    }
  }
  // Some names resolve and some do not, so both answers were compared.
  EXPECT_GT(found, 0);
  EXPECT_EQ(index.resolve_associated(ws.ty("E<String>"), "Twice"), std::nullopt);
  // E<i64> has both the inherent make and the one from its Make impl. E<String> has only the
  // inherent one, since the trait is implemented for E<i64> alone.
  EXPECT_EQ(index.resolve_associated(ws.ty("E<i64>"), "make"), std::nullopt);

  const Ty wide = ws.ty("E<bool>");
  for (int i = 0; i < width; ++i) {
    const std::string name = "V" + std::to_string(i);
    const std::optional<MemberResolution> variant = index.resolve_associated(wide, name);
    ASSERT_TRUE(variant) << name;
    EXPECT_EQ(variant->kind, MemberKind::Variant) << name;
    EXPECT_EQ(*variant->origin.def(), ws.def("E::" + name)) << name;
    // With T as bool, V4 is fn(bool) -> E<bool> and V5 is simply E<bool>.
    EXPECT_EQ(variant->ty.to_string(), i % 2 == 0 ? "fn(bool) -> E<bool>" : "E<bool>") << name;
  }
}

TEST(MethodResolution, OneNameResolvesAsAmongAllCandidates) {
  const int width = 3000;
  std::string methods;
  for (int i = 0; i < width; ++i) methods += "fn m" + std::to_string(i) + "(&self, t: T) -> T {} ";
  // Show and Twice are implemented only for W<i64>, while the inherent twice exists for every
  // W<T>. The same name can thus be unique on one instantiation and ambiguous or missing on
  // another.
  MemberWorkspace ws("trait Show { fn show(&self) -> String; fn shout(&self) -> String { \"!\" } }\n"
                     "trait Twice { fn twice(&self) -> i64; }\n"
                     "struct W<T> {}\n"
                     "impl<T> W<T> { " + methods + "fn twice(&self) -> bool {} fn make() -> W<T> {} }\n"
                     "impl Show for W<i64> { fn show(&self) -> String {} }\n"
                     "impl Twice for W<i64> { fn twice(&self) -> i64 {} }\n"
                     "impl<T> Vec<T> { fn mine(&self) -> T {} }\n"
                     "fn g<P: Show>() {}\n");
  const MemberIndex& index = ws.index();
  struct Row {
    const char* type;
    std::vector<std::string> names;
  };
  const std::vector<Row> rows = {
      {"W<String>", {"m0", "m1", "m2999", "twice", "show", "shout", "make", "missing"}},
      {"W<i64>", {"m7", "twice", "show", "shout", "make"}},
      {"Vec<bool>", {"mine", "push", "len", "new", "missing"}},
      {"Option<i64>", {"unwrap", "map", "Some"}},
      {"Show", {"show", "shout", "missing"}},
  };
  int found = 0;
  int missed = 0;
  // Both sides get the same scope: with one, the single lookup goes through resolve_method_in,
  // without one through resolve_method, and the full list takes the optional as it is. A mismatch
  // here would compare answers to different questions.
  auto compare = [&](const Ty& ty, const std::string& name, std::optional<DefId> scope, const std::string& where) {
    const std::optional<MemberResolution> one =
        scope ? index.resolve_method_in(ty, name, *scope) : index.resolve_method(ty, name);
    EXPECT_EQ(describe(one), describe(member::unique_named(index.method_candidates_with_scope(ty, scope), name)))
        << where << " " << name;
    (one ? found : missed) += 1;
  };
  for (const Row& row : rows) {
    for (const std::string& name : row.names) compare(ws.ty(row.type), name, std::nullopt, row.type);
  }
  // P is bounded by Show alone. show and shout come from that bound, while twice belongs to a
  // trait that P does not name.
  for (const char* name : {"show", "shout", "twice"}) compare(ws.ty_in("g", "P"), name, ws.def("g"), "g's P");
  // Both answers were compared: some names resolve and some do not.
  EXPECT_GT(found, 0);
  EXPECT_GT(missed, 0);
  // An inherent method and a trait's of one name are ambiguous; a trait's
  // default method is found through the impl that leaves it.
  EXPECT_EQ(index.resolve_method(ws.ty("W<i64>"), "twice"), std::nullopt);
  // Without an impl of Twice for W<String>, only the inherent method is left. Its bool result
  // tells it from the trait's, which returns i64.
  EXPECT_EQ(index.resolve_method(ws.ty("W<String>"), "twice")->ty.to_string(), "fn() -> bool");
  EXPECT_EQ(*index.resolve_method(ws.ty("W<i64>"), "shout")->origin.def(), ws.def("Show::shout"));

  const Ty wide = ws.ty("W<bool>");
  for (int i = 0; i < width; ++i) {
    const std::string name = "m" + std::to_string(i);
    const std::optional<MemberResolution> method = index.resolve_method(wide, name);
    ASSERT_TRUE(method) << name;
    // T appears as parameter and as result, so both must turn into bool; the receiver is kept
    // apart and does not count among the parameters.
    EXPECT_EQ(method->ty.to_string(), "fn(bool) -> bool") << name;
    EXPECT_EQ(method->receiver, ReceiverKind::Ref) << name;
  }
}

TEST(AssociatedCandidates, StandardTypesSplitAssociatedFromMethods) {
  // The workspace has no source of its own, so the members seen here come from the standard
  // library.
  MemberWorkspace ws("");
  const MemberIndex& index = ws.index();
  const Ty opt = ws.ty("Option<i64>");
  const std::vector<MemberCandidate> associated = index.associated_candidates(opt);
  ASSERT_FALSE(associated.empty());
  // No associated member may be a method or have a receiver. Together with the loop over methods
  // below, this keeps one member from being offered both after "::" and after a dot.
  for (const MemberCandidate& c : associated) {
    EXPECT_NE(c.resolution.kind, MemberKind::Method) << c.name;
    EXPECT_EQ(c.resolution.receiver, std::nullopt) << c.name;
    EXPECT_EQ(c.position, CandidatePosition{CandidatePosition::Std{}});
  }
  const Lines associated_names = names(associated);
  EXPECT_NE(std::ranges::find(associated_names, "Some"), associated_names.end());
  EXPECT_NE(std::ranges::find(associated_names, "None"), associated_names.end());
  EXPECT_EQ(std::ranges::find(associated_names, "unwrap"), associated_names.end());

  const std::vector<MemberCandidate> methods = index.method_candidates_with_scope(opt, std::nullopt);
  ASSERT_FALSE(methods.empty());
  for (const MemberCandidate& c : methods) EXPECT_EQ(c.resolution.kind, MemberKind::Method) << c.name;
  const Lines method_names = names(methods);
  EXPECT_NE(std::ranges::find(method_names, "unwrap"), method_names.end());

  const std::optional<MemberResolution> some = member::unique_named(associated, "Some");
  ASSERT_TRUE(some);
  // The receiver's argument reaches the constructor on both sides: the payload and the resulting
  // Option are both in terms of i64.
  EXPECT_EQ(some->ty.to_string(), "fn(i64) -> Option<i64>");
  EXPECT_EQ(some->kind, MemberKind::Variant);
  EXPECT_EQ(index.resolve_method(opt, "unwrap")->ty.to_string(), "fn() -> i64");
}

TEST(AssociatedCandidates, OwnParametersReachImplsOfSpecialisedForms) {
  MemberWorkspace ws(R"(
trait Show {}
struct S<T> {}
struct Shown {}
impl Show for Shown {}
impl<T> S<T> { fn new() -> S<T> {} fn get(&self) {} }
impl S<i64> { fn zero() -> S<i64> {} }
impl<T: Show> S<T> { fn shown() -> i64 {} }
fn f<U>() {}
)");
  const MemberIndex& index = ws.index();
  // The template is S applied to its own T, the form the type has inside its own definition.
  const Ty own = *index.type_template(ws.def("S"));
  // Written with its own T, S may stand for any of its forms: the impl for
  // S<i64> applies, and so does the bounded one, whose T is then checked
  // as itself.
  EXPECT_EQ(names(index.associated_candidates(own)), (Lines{"new", "shown", "zero"}));
  // S<i64> matches the impl with zero but drops shown, because i64 has no impl of Show. S<bool>
  // fails both conditions and keeps new alone. S<Shown> meets the bound but is not S<i64>, so it
  // gains shown and not zero.
  EXPECT_EQ(names(index.associated_candidates(ws.ty("S<i64>"))), (Lines{"new", "zero"}));
  EXPECT_EQ(names(index.associated_candidates(ws.ty("S<bool>"))), (Lines{"new"}));
  EXPECT_EQ(names(index.associated_candidates(ws.ty("S<Shown>"))), (Lines{"new", "shown"}));
  // Another definition's parameter is no stand-in for any argument.
  EXPECT_EQ(names(index.associated_candidates(ws.ty_in("f", "S<U>"))), (Lines{"new"}));
  const std::optional<MemberResolution> zero = member::unique_named(index.associated_candidates(own), "zero");
  ASSERT_TRUE(zero);
  // The function keeps the type its impl declares, although the receiver it was found through was
  // S<T>.
  EXPECT_EQ(zero->ty.to_string(), "fn() -> S<i64>");
}

TEST(MemberCandidates, UnknownReceiverGivesNothing) {
  // The blanket impl would fit any type put in for T, so the empty results show that an unknown
  // receiver is turned away and not matched against impls.
  MemberWorkspace ws(R"(
trait Any { fn any(&self); }
impl<T> Any for T { fn any(&self) {} }
struct S { x: i64 }
)");
  const MemberIndex& index = ws.index();
  EXPECT_TRUE(index.field_candidates(Ty::unknown()).empty());
  EXPECT_TRUE(index.method_candidates_with_scope(Ty::unknown(), std::nullopt).empty());
  // Naming a scope does not open a way around this.
  EXPECT_TRUE(index.method_candidates_with_scope(Ty::unknown(), ws.def("S")).empty());
  EXPECT_TRUE(index.instance_candidates(Ty::unknown()).empty());
  EXPECT_TRUE(index.associated_candidates(Ty::unknown()).empty());
  EXPECT_EQ(index.resolve_method(Ty::unknown(), "any"), std::nullopt);
  // The blanket impl does reach a known type.
  EXPECT_EQ(names(index.instance_candidates(ws.ty("S"))), (Lines{"x", "any"}));
}

TEST(MemberCandidates, OrderIsKindNameOriginPosition) {
  MemberWorkspace ws(R"(
trait Tr { fn b(&self) {} fn a() {} }
struct S { z: i64, a: i64 }
impl S { fn b(&self) {} fn bb(&self) {} fn a() {} }
impl Tr for S {}
)");
  // Fields come before methods, then names decide: b, b, bb. The two b rows tie on kind and name,
  // so the lower definition id goes first, which is the trait's default.
  EXPECT_EQ(ws.render(ws.index().instance_candidates(ws.ty("S"))),
            (Lines{"a: i64 @decl", "z: i64 @decl", "b: fn() -> () @trait_default(impl Tr for S, Tr)",
                   "b: fn() -> () @impl(impl S)", "bb: fn() -> () @impl(impl S)"}));
  // Definitions order by id, which follows declaration order in a fresh
  // map: the trait's methods come first.
  EXPECT_EQ(ws.render(ws.index().associated_candidates(ws.ty("S"))),
            (Lines{"a: fn() -> () @trait_default(impl Tr for S, Tr)", "a: fn() -> () @impl(impl S)"}));
}

TEST(MemberCandidates, OneMemberReachedTwiceIsListedTwiceInImplOrder) {
  MemberWorkspace ws(R"(
trait Tr { fn b(&self) {} }
struct S {}
impl Tr for S {}
impl Tr for S {}
)");
  const std::vector<MemberCandidate> list = ws.index().method_candidates_with_scope(ws.ty("S"), std::nullopt);
  // The size is asserted before indexing, so a shorter list ends the test instead of being read
  // past its end.
  ASSERT_EQ(list.size(), 2u);
  const auto& first = std::get<CandidatePosition::TraitDefault>(list[0].position.value);
  const auto& second = std::get<CandidatePosition::TraitDefault>(list[1].position.value);
  // Both rows share kind, name and origin, so only the position is left to order them, and the
  // impl with the lower id comes first.
  EXPECT_LT(first.impl, second.impl);
  EXPECT_EQ(list[0].resolution.origin, list[1].resolution.origin);
  // Ambiguity counts rows, not distinct definitions: one method reached through two impls is still
  // no unique answer.
  EXPECT_EQ(ws.index().resolve_method(ws.ty("S"), "b"), std::nullopt);
}

TEST(MemberCandidates, CallableBoundsAndGenericsFollowTheReceiver) {
  MemberWorkspace ws(R"(
trait Into2<X> {}
struct S<T> {}
impl<T> S<T> {
    fn conv<U: Into2<T>>(&self, u: U) -> T {}
}
)");
  const std::optional<MemberResolution> conv = ws.index().resolve_method(ws.ty("S<i64>"), "conv");
  ASSERT_TRUE(conv);
  // The receiver settles only the T of the impl. U belongs to the method and stays open.
  EXPECT_EQ(conv->ty.to_string(), "fn(U) -> i64");
  EXPECT_EQ(conv->ty.callable().origin, ws.def("impl S<T>::conv"));
  ASSERT_EQ(conv->generics->size(), 1u);
  // A parameter is identified by the definition that declares it and its index there. U is number
  // 0 of conv; the impl's T is not listed, as it already has a value.
  EXPECT_EQ((*conv->generics)[0], (GenericParamId{ws.def("impl S<T>::conv").value, 0}));
  ASSERT_EQ(conv->bounds->size(), 1u);
  EXPECT_EQ((*conv->bounds)[0].first.to_string(), "U");
  // Bounds are instantiated along with the type, so Into2<T> is stored as Into2<i64>. Left as T,
  // the bound would refer to a parameter the caller has no value for.
  EXPECT_EQ((*conv->bounds)[0].second.trait_ty.to_string(), "Into2<i64>");
  EXPECT_EQ(conv->substitution.size(), 1u);
  // The declaring type is the self type as the impl writes it, not an instantiation, and a
  // definition that is not inside an impl, such as S, has none.
  EXPECT_EQ(ws.index().declaring_type(ws.def("impl S<T>::conv"))->to_string(), "S<T>");
  EXPECT_EQ(ws.index().declaring_type(ws.def("S")), std::nullopt);
}

TEST(MemberCandidates, BuiltinTraitMethods) {
  MemberWorkspace ws(R"(
struct S<T> {}
impl<T> Display for S<T> { fn fmt(&self) -> String {} fn helper() {} }
impl Debug for S<i64> { fn fmt(&self) -> String {} }
)");
  const MemberIndex& index = ws.index();
  using core::BuiltinTrait;
  // S<i64> has two methods named fmt, one from each impl. Naming the trait picks one where a plain
  // lookup by name would find two.
  const std::optional<MemberResolution> fmt = index.resolve_builtin_trait_method(ws.ty("S<i64>"), BuiltinTrait::Display, "fmt");
  ASSERT_TRUE(fmt);
  EXPECT_EQ(*fmt->origin.def(), ws.def("impl Display for S<T>::fmt"));
  // helper is written inside the Display impl, but that alone does not make it a method of
  // Display.
  EXPECT_EQ(index.resolve_builtin_trait_method(ws.ty("S<i64>"), BuiltinTrait::Display, "helper"), std::nullopt);
  EXPECT_TRUE(index.resolve_builtin_trait_method(ws.ty("S<i64>"), BuiltinTrait::Debug, "fmt"));
  // Debug is implemented for S<i64> only, so the arguments of the receiver are checked here as
  // well.
  EXPECT_EQ(index.resolve_builtin_trait_method(ws.ty("S<bool>"), BuiltinTrait::Debug, "fmt"), std::nullopt);
  // Methods of built-in trait impls are ordinary impl members after a dot.
  EXPECT_EQ(ws.render(index.method_candidates_with_scope(ws.ty("S<i64>"), std::nullopt)),
            (Lines{"fmt: fn() -> String @impl(impl Display for S<T>)", "fmt: fn() -> String @impl(impl Debug for S<i64>)"}));
}

// One index answers several threads at once, each the same as alone.
TEST(MemberIndexStress, ManyThreadsAgreeWithOne) {
  MemberWorkspace ws(R"(
trait Show { fn show(&self) -> String { "" } }
struct S<T> { v: T }
impl<T: Show> Show for S<T> {}
impl Show for i64 {}
impl<T> S<T> { fn get(&self) -> T {} fn new() -> S<T> {} }
enum E<T> { A(T), B }
)");
  const MemberIndex& index = ws.index();
  // The types cover a nested case: S<S<i64>> has Show only if S<i64> has it, which in turn rests
  // on i64. The last type is S with its own parameter.
  const std::vector<Ty> types = {ws.ty("S<i64>"), ws.ty("S<S<i64>>"), ws.ty("E<bool>"), ws.ty("Vec<S<i64>>"),
                                 ws.ty("Option<String>"), *index.type_template(ws.def("S"))};
  auto answers = [&] {
    std::vector<std::string> out;
    for (const Ty& ty : types) {
      for (const std::string& line : ws.render(index.instance_candidates(ty))) out.push_back(line);
      for (const std::string& line : ws.render(index.associated_candidates(ty))) out.push_back(line);
      // The record of visited questions is created anew for each type, so nothing carries over
      // between questions and no two threads share it.
      TraitQuestions visited;
      out.push_back(index.implements_trait_inner(ty, ws.def("Show"), visited) ? "Show" : "-");
    }
    return out;
  };
  // The reference answers are taken on one thread, before any other is started.
  const std::vector<std::string> alone = answers();
  ASSERT_FALSE(alone.empty());
  // The vector gets its full size up front and is not resized later, because each thread holds a
  // reference to its own element.
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen) threads.emplace_back([&out, &answers] { out = answers(); });
  // Joining comes before the comparison, so that no result is read while still being written. A
  // thread destroyed while joinable would also end the program.
  for (std::thread& t : threads) t.join();
  for (const auto& out : seen) EXPECT_EQ(out, alone);
}

}  // namespace
}  // namespace kez::analysis
