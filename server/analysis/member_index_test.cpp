// The member index as built from small workspaces: generic parameters and
// their bounds, templates of types and callables, members of structs, enums
// and traits, and which impls are recorded.
#include "server/analysis/member_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/analysis/member_test_support.hpp"

namespace kez::analysis {
namespace {

using testing::MemberWorkspace;

// An id is the owner's id and the place in its parameter list, so `param(pair, 1)` is B of
// `Pair<A, B>`. Tests compare ids where the printed name cannot tell two parameters apart.
GenericParamId param(DefId owner, std::uint32_t index) { return GenericParamId{owner.value, index}; }

// Shows each bound as trait name, "=", then the type as written, such as "From=From<i64>", so one
// string checks both the trait and its arguments. The order of the list is kept, which lets the
// tests check sorting as well.
std::vector<std::string> bound_names(const MemberWorkspace& ws, const std::vector<TraitBound>& bounds) {
  std::vector<std::string> out;
  for (const TraitBound& b : bounds) out.push_back(ws.name(b.trait_id) + "=" + b.trait_ty.to_string());
  return out;
}

// A parameter without an entry gives an empty list, the same as one with an empty entry; a test
// that needs the entry to be absent must ask `contains` on the table itself.
std::vector<std::string> param_bound_names(const MemberWorkspace& ws, GenericParamId id) {
  auto it = ws.index().param_bounds.find(id);
  return it == ws.index().param_bounds.end() ? std::vector<std::string>{} : bound_names(ws, it->second);
}

std::vector<core::BuiltinTrait> builtins(const MemberWorkspace& ws, GenericParamId id) {
  auto it = ws.index().builtin_bounds.find(id);
  return it == ws.index().builtin_bounds.end() ? std::vector<core::BuiltinTrait>{} : it->second;
}

TEST(MemberIndexBuild, GenericParametersAndTypeTemplates) {
  MemberWorkspace ws(R"(
struct Pair<A, B> { a: A, b: B }
struct Plain { x: i64 }
enum E<T> { V }
trait Show<U> {}
fn f<, T>() {}
)");
  const MemberIndex& index = ws.index();
  const DefId pair = ws.def("Pair");

  // `value()` throws when there is no template, which fails the test here instead of letting the
  // checks below read an empty optional.
  const Ty pair_ty = index.type_template(pair).value();
  EXPECT_EQ(pair_ty.to_string(), "Pair<A, B>");
  ASSERT_EQ(pair_ty.named().args.size(), 2u);
  // The text "Pair<A, B>" would look the same with another definition's A and B; the ids prove
  // that the template uses the struct's own parameters.
  EXPECT_EQ(pair_ty.named().args[0].param_id(), param(pair, 0));
  EXPECT_EQ(pair_ty.named().args[1].param_id(), param(pair, 1));
  EXPECT_EQ(pair_ty.named().def, pair);

  const Ty plain = index.type_template(ws.def("Plain")).value();
  EXPECT_EQ(plain.to_string(), "Plain");
  EXPECT_TRUE(plain.named().args.empty());
  // A definition without parameters has no entry at all, so a reader of the table must use `find`
  // and not `at`.
  EXPECT_FALSE(index.generic_params.contains(ws.def("Plain")));

  EXPECT_EQ(index.type_template(ws.def("E"))->to_string(), "E<T>");
  EXPECT_EQ(index.type_template(ws.def("Show"))->to_string(), "Show<U>");
  // A function has generic parameters but is no type, so it gets no template.
  EXPECT_EQ(index.type_template(ws.def("f")), std::nullopt);

  // A parameter without a name still holds its place, as "_".
  const auto& decls = index.generic_params.at(ws.def("f"));
  // The missing name before the comma still counts as a parameter. Were it dropped, T would move
  // from place 1 to place 0 and its id would change.
  ASSERT_EQ(decls.size(), 2u);
  EXPECT_EQ(decls[0].name, std::nullopt);
  EXPECT_EQ(generic_ty(decls[0]).param_name(), "_");
  EXPECT_EQ(generic_ty(decls[0]).param_id(), param(ws.def("f"), 0));
  EXPECT_EQ(generic_ty(decls[1]).to_string(), "T");
}

TEST(MemberIndexBuild, BoundsOnParametersUserAndBuiltin) {
  MemberWorkspace with_user(R"(
trait Display {}
fn f<T: Copy + Display>() {}
)");
  const GenericParamId t = param(with_user.def("f"), 0);
  // Copy has no definition in this workspace, so only Display can appear among the bounds that
  // carry a trait's definition.
  EXPECT_EQ(param_bound_names(with_user, t), (std::vector<std::string>{"Display=Display"}));
  // Display is listed here as well, although the program declares a trait of that name: the two
  // tables are not exclusive.
  EXPECT_EQ(builtins(with_user, t), (std::vector{core::BuiltinTrait::Copy, core::BuiltinTrait::Display}));
  // The function's own bounds pair the parameter with each trait bound.
  const CallableTemplate& f = with_user.index().callables.at(with_user.def("f"));
  // The function's own list takes bounds with a trait definition only, so Copy adds nothing to it
  // and its size is one, not two.
  ASSERT_EQ(f.bounds->size(), 1u);
  EXPECT_EQ((*f.bounds)[0].first.param_id(), t);
  EXPECT_EQ(*f.generics, (std::vector{t}));

  // The same signature without the trait declaration: Display now has no definition to point to,
  // so it stays in the built-in table alone and the function's own list is empty.
  MemberWorkspace without(R"(fn f<T: Copy + Display>() {})");
  const GenericParamId u = param(without.def("f"), 0);
  EXPECT_TRUE(param_bound_names(without, u).empty());
  EXPECT_EQ(builtins(without, u), (std::vector{core::BuiltinTrait::Copy, core::BuiltinTrait::Display}));
  EXPECT_TRUE(without.index().callables.at(without.def("f")).bounds->empty());
}

// Most callables have no generic parameter or bound of their own: they all
// hold the one shared empty list of each, not a list apiece.
TEST(MemberIndexBuild, CallablesWithoutGenericsOrBoundsShareTheEmptyLists) {
  MemberWorkspace ws(R"(
trait Show {}
struct S {}
impl S { fn m(&self) {} }
fn plain(a: i64) -> i64 { a }
fn generic<T>(t: T) -> T { t }
fn bounded<T: Show>(t: T) {}
)");
  struct Case {
    const char* name;
    bool shared_generics;
    bool shared_bounds;
  };
  // The cases cover both lists shared, neither shared, and one of each: `generic` has a parameter
  // but no bound, so it holds a list of its own for the first and the shared one for the second.
  for (const Case& c : {Case{"plain", true, true}, Case{"impl S::m", true, true}, Case{"generic", false, true},
                        Case{"bounded", false, false}}) {
    const CallableTemplate& callable = ws.index().callables.at(ws.def(c.name));
    // Comparing shared pointers compares addresses, so this asks whether the very same list object
    // is held, which an equal but separate empty list would fail.
    EXPECT_EQ(callable.generics == member::no_generics(), c.shared_generics) << c.name;
    EXPECT_EQ(callable.bounds == member::no_bounds(), c.shared_bounds) << c.name;
    EXPECT_EQ(callable.generics->empty(), c.shared_generics) << c.name;
    EXPECT_EQ(callable.bounds->empty(), c.shared_bounds) << c.name;
  }
}

// The signature writes five bounds on T that name the program's traits, Show three times and From
// with two different arguments. Three remain: duplicates are equal in both trait and arguments, so
// `From<i64>` and `From<bool>` are both kept. Bounds from the `where` clause are merged with those
// in the angle brackets.
TEST(MemberIndexBuild, BoundsKeepTheirArgumentsAndAreSortedWithoutDuplicates) {
  MemberWorkspace ws(R"(
trait Show {}
trait From<X> {}
fn f<T: Show + From<i64> + Show>() where T: From<bool>, T: Show, T: Copy + Copy {}
)");
  const DefId f = ws.def("f");
  const GenericParamId t = param(f, 0);
  // Show precedes From in definition order, so by trait id too; the two
  // From bounds order by their arguments.
  EXPECT_EQ(param_bound_names(ws, t),
            (std::vector<std::string>{"Show=Show", "From=From<i64>", "From=From<bool>"}));
  // Copy is written twice in the `where` clause and recorded once.
  EXPECT_EQ(builtins(ws, t), (std::vector{core::BuiltinTrait::Copy}));
  EXPECT_EQ(ws.index().callables.at(f).bounds->size(), 3u);
  // The bounds in scope inside the body hold the same three, since the function constrains only
  // its own parameter.
  EXPECT_EQ(bound_names(ws, ws.index().scoped_bounds.at(f).at(t)),
            (std::vector<std::string>{"Show=Show", "From=From<i64>", "From=From<bool>"}));

  // Arguments on a built-in trait leave it that trait, for the bound's
  // parameter then promises only its methods; a program's trait of the
  // name is the program's (above).
  MemberWorkspace standard(R"(fn g<T: PartialEq<String>, U: Clone <i64>, V: Sho<i64>>() {})");
  const DefId g = standard.def("g");
  EXPECT_EQ(builtins(standard, param(g, 0)), (std::vector{core::BuiltinTrait::PartialEq}));
  // The space between the name and its arguments does not hide the trait.
  EXPECT_EQ(builtins(standard, param(g, 1)), (std::vector{core::BuiltinTrait::Clone}));
  // `Sho` is neither a built-in trait nor declared here, so the bound is dropped and U's neighbour
  // V gets nothing.
  EXPECT_TRUE(builtins(standard, param(g, 2)).empty());
}

TEST(MemberIndexBuild, WhereOnAnEnclosingParameterIsScopedToTheMethodOnly) {
  MemberWorkspace ws(R"(
trait Show {}
struct S<T> { v: T }
impl<T> S<T> {
    fn m(&self) where T: Show {}
    fn n(&self) {}
}
)");
  const DefId impl = ws.def("impl S<T>");
  const DefId m = ws.def("impl S<T>::m");
  const GenericParamId t = param(impl, 0);
  // The bound is filed under the method but keyed by the impl's parameter, because T belongs to
  // the impl and the method merely constrains it.
  EXPECT_EQ(bound_names(ws, ws.index().scoped_bounds.at(m).at(t)), (std::vector<std::string>{"Show=Show"}));
  // A bound stored on the parameter itself would hold everywhere in the impl, and `n` could then
  // treat T as Show without having asked for it.
  EXPECT_FALSE(ws.index().param_bounds.contains(t));
  // Callers of `m` must meet it, as they meet `m`'s own bounds; `n` asks
  // nothing of T.
  const auto& callable = *ws.index().callables.at(m).bounds;
  ASSERT_EQ(callable.size(), 1u);
  EXPECT_EQ(callable[0].first.param_id(), t);
  EXPECT_EQ(bound_names(ws, {callable[0].second}), (std::vector<std::string>{"Show=Show"}));
  EXPECT_TRUE(ws.index().callables.at(ws.def("impl S<T>::n")).bounds->empty());
  EXPECT_FALSE(ws.index().scoped_bounds.contains(ws.def("impl S<T>::n")));
  // The impl records no bound of its own for T either.
  ASSERT_EQ(ws.index().implementations.size(), 1u);
  EXPECT_TRUE(ws.index().implementations[0].bounds.empty());
}

// Both parameters are called T and print alike, so every check here goes by id. The innermost T
// must win in the types the method writes, while its receiver keeps the impl's T.
TEST(MemberIndexBuild, InnerParametersShadowOuterOnes) {
  MemberWorkspace ws(R"(
struct S<T> { v: T }
impl<T> S<T> {
    fn m<T>(&self, x: T) -> S<T> {}
}
)");
  const CallableTemplate& m = ws.index().callables.at(ws.def("impl S<T>::m"));
  ASSERT_EQ(m.ty.params.size(), 1u);
  EXPECT_EQ(m.ty.params[0].param_id(), param(ws.def("impl S<T>::m"), 0));
  // The return type is written `S<T>` inside the method, so its argument is the method's T, not
  // the one the impl applies S to.
  EXPECT_EQ(m.ty.ret.named().args[0].param_id(), param(ws.def("impl S<T>::m"), 0));
  // The type of `self` comes from the impl's header, where the method's own T is not in scope.
  // Lowering it from the method would make the receiver depend on a parameter that only a call
  // binds.
  EXPECT_EQ(m.receiver_ty->named().args[0].param_id(), param(ws.def("impl S<T>"), 0));
  EXPECT_EQ(m.ty.origin, ws.def("impl S<T>::m"));
}

TEST(MemberIndexBuild, ReceiverTypesOfMethods) {
  MemberWorkspace ws(R"(
trait Show<U> {
    fn show(&self) -> U;
    fn make() -> i64;
}
struct S<T> { v: T }
impl S<i64> {
    fn get(self) -> i64 {}
    fn new() -> S<i64> {}
}
impl Ghost {
    fn lost(&self) {}
}
fn free(x: i64) -> bool {}
)");
  const auto& callables = ws.index().callables;
  const CallableTemplate& show = callables.at(ws.def("Show::show"));
  // A trait method's receiver is the trait's own template, standing for whichever type implements
  // it.
  EXPECT_EQ(show.receiver_ty->to_string(), "Show<U>");
  EXPECT_EQ(show.receiver, ReceiverKind::Ref);
  // The result names the trait's parameter, since the method declares none itself.
  EXPECT_EQ(show.ty.ret.param_id(), param(ws.def("Show"), 0));

  // Having an owner is not enough: without a `self` parameter, both the receiver type and the
  // receiver kind stay empty.
  EXPECT_EQ(callables.at(ws.def("Show::make")).receiver_ty, std::nullopt);
  EXPECT_EQ(callables.at(ws.def("Show::make")).receiver, std::nullopt);

  const CallableTemplate& get = callables.at(ws.def("impl S<i64>::get"));
  // The receiver is the type this impl is for, with the argument i64, and not the struct's general
  // template `S<T>`.
  EXPECT_EQ(get.receiver_ty->to_string(), "S<i64>");
  EXPECT_EQ(get.receiver, ReceiverKind::Value);
  // The function returns `S<i64>` but takes no `self`, so it is an associated function and has no
  // receiver type.
  EXPECT_EQ(callables.at(ws.def("impl S<i64>::new")).receiver_ty, std::nullopt);

  // An impl of a type that resolves to nothing: its methods still have a
  // template, with the unknown receiver type.
  EXPECT_EQ(callables.at(ws.def("impl Ghost::lost")).receiver_ty, Ty::unknown());

  const CallableTemplate& free = callables.at(ws.def("free"));
  EXPECT_EQ(free.receiver_ty, std::nullopt);
  EXPECT_EQ(Ty::function(free.ty).to_string(), "fn(i64) -> bool");
  EXPECT_TRUE(free.generics->empty());
}

TEST(MemberIndexBuild, FieldsVariantsAndTraitMembers) {
  MemberWorkspace ws(R"(
struct P<T> { x: T, y: Vec<T>, z: Missing }
enum E<T> {
    U,
    V { x: i64, t: T },
    W(T, bool),
}
trait Tr {
    fn a(&self);
    fn b(&self) -> i64 { 1 }
}
)");
  const MemberIndex& index = ws.index();
  std::vector<std::string> fields;
  for (const FieldTemplate& f : index.fields.at(ws.def("P"))) fields.push_back(f.name + ": " + f.ty.to_string());
  // A field whose type cannot be resolved is kept with the unknown type, printed as "?", so the
  // struct still lists all its fields in declaration order.
  EXPECT_EQ(fields, (std::vector<std::string>{"x: T", "y: Vec<T>", "z: ?"}));
  EXPECT_EQ(index.fields.at(ws.def("P"))[0].ty.param_id(), param(ws.def("P"), 0));

  const DefId e = ws.def("E");
  const auto& variants = index.variants.at(e);
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_EQ(variants[0].name, "U");
  // A null payload does not tell a unit variant from a record one: U and V both have it, and V's
  // fields are found in `variant_fields` under the variant's own id.
  EXPECT_EQ(variants[0].payload, nullptr);
  EXPECT_EQ(variants[1].name, "V");
  EXPECT_EQ(variants[1].payload, nullptr);
  EXPECT_EQ(variants[1].def, ws.def("E::V"));
  EXPECT_EQ(variants[1].owner, e);
  // Each variant carries the enum's whole type template, so binding T through `E<T>` also fits the
  // variant's payload.
  EXPECT_EQ(variants[1].ty, *index.type_template(e));
  std::vector<std::string> v_fields;
  for (const FieldTemplate& f : index.variant_fields.at(ws.def("E::V"))) v_fields.push_back(f.name + ": " + f.ty.to_string());
  EXPECT_EQ(v_fields, (std::vector<std::string>{"x: i64", "t: T"}));
  ASSERT_NE(variants[2].payload, nullptr);
  ASSERT_EQ(variants[2].payload->size(), 2u);
  // The payload is written with the enum's parameter; a variant has no generic parameters of its
  // own.
  EXPECT_EQ((*variants[2].payload)[0].param_id(), param(e, 0));
  EXPECT_EQ((*variants[2].payload)[1], Ty::boolean());
  // Elements of a tuple variant have no names, so they appear in the payload and get no entry
  // among the named fields.
  EXPECT_FALSE(index.variant_fields.contains(ws.def("E::W")));

  // Methods with a default body are listed along with those without, in the order declared.
  EXPECT_EQ(index.trait_members.at(ws.def("Tr")), (std::vector{ws.def("Tr::a"), ws.def("Tr::b")}));
}

TEST(MemberIndexBuild, WhichImplsAreRecorded) {
  MemberWorkspace ws(R"(
trait Show {}
struct S {}
struct Point {}
impl Show for S { fn show(&self) {} fn helper() {} }
impl Copy for S {}
impl Nothing for S {}
impl Show for Ghost {}
impl Point for S {}
impl S {}
impl for S {}
)");
  const auto& impls = ws.index().implementations;
  std::vector<std::string> recorded;
  for (const ImplementationData& impl : impls) recorded.push_back(ws.name(impl.def));
  // Four of the seven impls are kept. Missing are the one for an unknown trait, the one for the
  // unknown type Ghost, and the one with no trait written before `for`. A built-in trait such as
  // Copy counts as known.
  EXPECT_EQ(recorded, (std::vector<std::string>{"impl Show for S", "impl Copy for S", "impl Point for S", "impl S"}));
  // Strictly ascending ids, with no duplicates: `implementation` finds an impl by its place in
  // this order.
  for (std::size_t i = 1; i < impls.size(); ++i) EXPECT_LT(impls[i - 1].def, impls[i].def);

  const ImplementationData& show = impls[0];
  EXPECT_EQ(show.trait_id, ws.def("Show"));
  EXPECT_EQ(show.trait_ty->to_string(), "Show");
  EXPECT_EQ(show.builtin, std::nullopt);
  EXPECT_EQ(show.self_ty.to_string(), "S");
  // `helper` is listed although the trait does not declare it and it takes no `self`: the entries
  // are what the impl contains, not what the trait asks for.
  EXPECT_EQ(show.entries, (std::vector{ws.def("impl Show for S::show"), ws.def("impl Show for S::helper")}));

  const ImplementationData& copy = impls[1];
  // A built-in trait has no definition here, so both the trait's id and its type are empty and
  // `builtin` names it instead. Code that tests only `trait_id` would take this impl for one
  // without a trait.
  EXPECT_EQ(copy.trait_id, std::nullopt);
  EXPECT_EQ(copy.trait_ty, std::nullopt);
  EXPECT_EQ(copy.builtin, core::BuiltinTrait::Copy);

  // The trait part names a struct: recorded as written, not judged here.
  EXPECT_EQ(impls[2].trait_id, ws.def("Point"));
  // With neither a definition nor a built-in trait, this is a plain impl of the type's own
  // members.
  EXPECT_EQ(impls[3].trait_id, std::nullopt);
  EXPECT_EQ(impls[3].builtin, std::nullopt);
}

TEST(MemberIndexBuild, ImplBoundsPairEachParameterWithItsTraits) {
  MemberWorkspace ws(R"(
trait A {}
trait B {}
struct S<X, Y> {}
impl<X: B + A, Y> S<X, Y> where Y: A {}
)");
  const DefId impl = ws.def("impl S<X,Y>");
  const auto& bounds = ws.index().implementations.at(0).bounds;
  std::vector<std::string> shown;
  for (const auto& [ty, trait] : bounds) shown.push_back(ty.to_string() + ": " + ws.name(trait));
  // X is written `B + A` but comes out A first, because A is declared earlier and has the lower
  // id. The bound from the `where` clause joins the list in the same form, after those of X.
  EXPECT_EQ(shown, (std::vector<std::string>{"X: A", "X: B", "Y: A"}));
  // Y is the impl's second parameter, so its index is 1; the Y that the struct declares has
  // another owner and another id.
  EXPECT_EQ(bounds[2].first.param_id(), param(impl, 1));
}

TEST(MemberIndexBuild, TypesResolveOutwardThroughModulesAndNeverToNonTypes) {
  MemberWorkspace ws(R"(
struct Top {}
fn value() {}
)",
                     {{"util.kez", "pub struct Inner {}\nfn uses(a: Top, b: Inner, c: value, d: util::Inner) {}"}});
  const DefId uses = ws.map().resolve_path(ws.map().root_module(), std::vector<std::string>{"util", "uses"},
                                           ResolveMode::Direct)
                         ->id;
  // The parameters are seen from inside `util`, so each name is looked up from that module.
  const CallableTemplate& t = ws.index().callables.at(uses);
  std::vector<std::string> params;
  for (const Ty& p : t.ty.params) params.push_back(p.to_string());
  // `Top` and the first segment of `util::Inner` are found in enclosing
  // modules; a function is no type.
  EXPECT_EQ(params, (std::vector<std::string>{"Top", "Inner", "?", "util::Inner"}));
  // The printed text keeps the path as it was written, so the two differ there; equality of the
  // definitions shows that both paths lead to the same struct.
  EXPECT_EQ(t.ty.params[1].named().def, t.ty.params[3].named().def);
  EXPECT_EQ(ws.ty("util::Inner").to_string(), "util::Inner");
  EXPECT_EQ(ws.ty("Nope"), Ty::unknown());
  // A type that is absent from the source lowers to the unknown type, just like a name that
  // resolves to nothing.
  EXPECT_EQ(ws.index().lower_type_syntax(uses, std::nullopt), Ty::unknown());
}

// The callables are made in tasks that may run in any order on any thread:
// an index whose tasks ran last first holds what one made in order holds.
TEST(MemberIndexBuild, CallablesMadeInAnyTaskOrderMatchThoseMadeInOrder) {
  // Enough callables for several tasks, with generic bounds, where clauses
  // and methods whose receivers read their owner's type.
  std::string text = "trait Show { fn show(&self) -> String; }\nstruct Box<T> { v: T }\n";
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    text += "fn f" + n + "<T: Show>(x: T, n: i64) -> Box<T> where T: Show { Box { v: x } }\n";
    // Every seventh number adds an impl with one method, 100 in all, from 0 to 693. With the 700
    // functions and `Show::show` that makes 801 callables, which the count of more than 700 below
    // relies on.
    if (i % 7 == 0) text += "impl Box<i64> { fn m" + n + "(&self, y: Box<i64>) -> i64 { 1 } }\n";
  }
  const MemberWorkspace ws(text);
  std::size_t tasks_seen = 0;
  const ForEachIndex backwards = [&](std::size_t tasks, const std::function<void(std::size_t)>& task) {
    tasks_seen = tasks;
    // The index is tested before it is lowered, so three tasks run as 2, 1, 0 and the unsigned
    // counter never reaches a task below zero.
    for (std::size_t at = tasks; at-- > 0;) task(at);
  };
  // Both indexes are built from the same map and standard library, so their ids can be compared
  // directly.
  const MemberIndex reordered = MemberIndex::build_shared(ws.shared_map(), ws.index().std, backwards);
  // With a single task, backwards and forwards would be the same order and the test would prove
  // nothing.
  EXPECT_GT(tasks_seen, 1u);
  const MemberIndex& in_order = ws.index();
  ASSERT_EQ(reordered.callables.size(), in_order.callables.size());
  EXPECT_GT(in_order.callables.size(), 700u);
  for (const auto& [id, callable] : in_order.callables) {
    SCOPED_TRACE(ws.name(id));
    const auto other = reordered.callables.find(id);
    ASSERT_NE(other, reordered.callables.end());
    EXPECT_EQ(other->second.ty, callable.ty);
    EXPECT_EQ(other->second.receiver_ty, callable.receiver_ty);
    // The lists are compared by content, since two builds allocate their own non-empty lists and
    // the pointers differ.
    EXPECT_EQ(*other->second.generics, *callable.generics);
    EXPECT_EQ(*other->second.bounds, *callable.bounds);
  }
  EXPECT_EQ(reordered.scoped_bounds, in_order.scoped_bounds);
  // Two empty tables would be equal as well, so this makes sure that the comparison above had
  // something to compare.
  EXPECT_FALSE(in_order.scoped_bounds.empty());
}

}  // namespace
}  // namespace kez::analysis
