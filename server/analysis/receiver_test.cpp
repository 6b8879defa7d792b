// Fitting templates to concrete types, matching impls to receivers, and
// trait implementation checks, on small workspaces.
#include "server/analysis/receiver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/depth.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/member_test_support.hpp"

namespace kez::analysis {
namespace {

using testing::MemberWorkspace;

std::string bindings(const Substitution& s) {
  std::string out;
  for (const auto& [param, ty] : s.bindings()) {
    if (!out.empty()) out += ", ";
    out += std::to_string(param.index) + "=" + ty.to_string();
  }
  return out;
}

const char* kTypes = R"(
struct Pair<A, B> {}
struct S<X> {}
fn f<T, U>() {}
)";

// Templates are written inside `f`, so T and U are its parameters 0 and 1;
// actual types are written at the top of the file.
TEST(BindReceiverType, TemplatesAgainstActualTypes) {
  MemberWorkspace ws(kTypes);
  struct Case {
    const char* templ;
    const char* actual;
    bool fits;
    const char* bound;  // bindings left in the substitution, fit or not
  };
  const Case cases[] = {
      {"Vec<T>", "Vec<i64>", true, "0=i64"},
      {"Vec<T>", "Vec<Nowhere>", true, ""},  // an unresolved name is the unknown type
      {"Vec<T>", "Option<i64>", false, ""},
      {"Pair<T, T>", "Pair<i64, String>", false, "0=i64"},
      {"Pair<T, T>", "Pair<bool, bool>", true, "0=bool"},
      {"Pair<T, U>", "Pair<i64, Vec<bool>>", true, "0=i64, 1=Vec<bool>"},
      {"Pair<T, U>", "S<i64>", false, ""},
      {"Pair<i64, U>", "Pair<i64, (bool, String)>", true, "1=(bool, String)"},
      {"i64", "f64", false, ""},
      {"f64", "i64", false, ""},
      {"i64", "i64", true, ""},
      {"!", "!", true, ""},
      {"!", "i64", false, ""},
      {"i64", "!", false, ""},
      {"T", "!", true, "0=!"},
      {"?", "?", false, ""},
      {"?", "i64", false, ""},
      {"i64", "?", false, ""},
      {"T", "?", true, ""},
      {"(T, bool)", "(i64, bool)", true, "0=i64"},
      {"(T, bool)", "(i64, bool, bool)", false, ""},
      {"HashMap<T, U>", "HashMap<String, i64>", true, "0=String, 1=i64"},
      {"Result<T, String>", "Result<i64, bool>", false, "0=i64"},
      {"fn(T) -> U", "fn(i64) -> bool", true, "0=i64, 1=bool"},
      {"fn(T) -> U", "fn(i64, i64) -> bool", false, ""},
      {"Iter<T>", "Iter<Vec<i64>>", true, "0=Vec<i64>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ) + " against " + c.actual);
    const Ty templ = std::string(c.templ) == "?" ? Ty::unknown() : ws.ty_in("f", c.templ);
    const Ty actual = std::string(c.actual) == "?" ? Ty::unknown() : ws.ty(c.actual);
    Substitution s;
    EXPECT_EQ(member::bind_receiver_type(templ, actual, s), c.fits);
    EXPECT_EQ(bindings(s), c.bound);
  }
}

TEST(BindReceiverType, ParametersOnBothSidesAndEarlierBindings) {
  MemberWorkspace ws(kTypes);
  const Ty t = ws.ty_in("f", "T");
  const Ty u = ws.ty_in("f", "U");
  Substitution s;
  // The same parameter fits itself without binding; another one is bound.
  EXPECT_TRUE(member::bind_receiver_type(t, t, s));
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(member::bind_receiver_type(t, u, s));
  EXPECT_EQ(bindings(s), "0=U");
  // A parameter never fits inside a concrete template.
  EXPECT_FALSE(member::bind_receiver_type(Ty::vec(Ty::i64()), Ty::vec(u), s));

  // An existing binding must equal the actual type exactly.
  Substitution bound;
  bound.bind(t.param_id(), Ty::i64());
  EXPECT_TRUE(member::bind_receiver_type(t, Ty::i64(), bound));
  EXPECT_FALSE(member::bind_receiver_type(t, Ty::f64(), bound));
  EXPECT_EQ(bindings(bound), "0=i64");
}

TEST(BindReceiverType, FunctionsAndClosuresFitEachOtherByArity) {
  MemberWorkspace ws(kTypes);
  const Ty t = ws.ty_in("f", "T");
  const Ty fn_t = Ty::function(CallableTy::make({t}, Ty::boolean()));
  const Ty closure_t = Ty::closure(CallableTy::make({t}, Ty::boolean()));
  const Ty fn_i = Ty::function(CallableTy::make({Ty::i64()}, Ty::boolean()));
  const Ty closure_i = Ty::closure(CallableTy::make({Ty::i64()}, Ty::boolean()));
  const Ty closure_two = Ty::closure(CallableTy::make({Ty::i64(), Ty::i64()}, Ty::boolean()));
  const Ty closure_ret = Ty::closure(CallableTy::make({Ty::i64()}, Ty::i64()));

  for (const auto& [templ, actual, fits] : std::vector<std::tuple<Ty, Ty, bool>>{
           {fn_t, closure_i, true},
           {closure_t, fn_i, true},
           {closure_t, closure_i, true},
           {fn_t, closure_two, false},
           {closure_t, closure_ret, false},
       }) {
    SCOPED_TRACE(templ.to_string() + " against " + actual.to_string());
    Substitution s;
    EXPECT_EQ(member::bind_receiver_type(templ, actual, s), fits);
  }
  // The origin a callable type carries plays no part.
  CallableTy with_origin = CallableTy::make({Ty::i64()}, Ty::boolean());
  with_origin.origin = ws.def("f");
  Substitution s;
  EXPECT_TRUE(member::bind_receiver_type(fn_i, Ty::function(with_origin), s));
}

TEST(BindAssociatedType, OwnParametersOfTheTypeFitAnything) {
  MemberWorkspace ws(R"(
struct S<X> {}
struct Pair<A, B> {}
fn f<T>() {}
)");
  const DefId s_def = ws.def("S");
  const Ty own = *ws.index().type_template(s_def);  // S<X>
  struct Case {
    Ty templ;
    Ty actual;
    bool fits;
  };
  const Case cases[] = {
      {ws.ty("S<i64>"), own, true},
      {ws.ty("S<Vec<i64>>"), own, true},
      {ws.ty("Pair<i64, bool>"), ws.ty("S<i64>"), false},
      // A parameter of another definition is matched as usual.
      {ws.ty("S<i64>"), ws.ty_in("f", "S<T>"), false},
      {ws.ty_in("f", "S<T>"), ws.ty("S<i64>"), true},
      {ws.ty("Vec<(i64, bool)>"), Ty::vec(Ty::tuple({own.named().args[0], Ty::boolean()})), true},
      {ws.ty("Vec<(i64, bool)>"), Ty::vec(Ty::tuple({own.named().args[0]})), false},
      {ws.ty("Result<i64, bool>"), Ty::result(own.named().args[0], Ty::i64()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ.to_string() + " against " + c.actual.to_string());
    Substitution s;
    EXPECT_EQ(member::bind_associated_type(c.templ, c.actual, s_def, s), c.fits);
  }
  // The plain fit does not see through the type's own parameters.
  Substitution s;
  EXPECT_FALSE(member::bind_receiver_type(ws.ty("S<i64>"), own, s));
}

TEST(MatchImplementation, ConcreteAndBoundedImpls) {
  MemberWorkspace ws(R"(
trait Show {}
struct S<T> {}
struct X {}
struct Y {}
impl Show for X {}
impl S<i64> { fn a(&self) {} }
impl<T: Show> S<T> { fn b(&self) {} }
fn g<Z: Show>() {}
)");
  const MemberIndex& index = ws.index();
  const ImplementationData* concrete = nullptr;
  const ImplementationData* bounded = nullptr;
  for (const ImplementationData& impl : index.implementations) {
    if (impl.def == ws.def("impl S<i64>")) concrete = &impl;
    if (impl.def == ws.def("impl S<T>")) bounded = &impl;
  }
  ASSERT_TRUE(concrete && bounded);

  std::optional<Substitution> exact = index.match_implementation(*concrete, ws.ty("S<i64>"));
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->empty());
  EXPECT_FALSE(index.match_implementation(*concrete, ws.ty("S<String>")));
  EXPECT_FALSE(index.match_implementation(*concrete, Ty::unknown()));

  std::optional<Substitution> shown = index.match_implementation(*bounded, ws.ty("S<X>"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(bindings(*shown), "0=X");
  EXPECT_FALSE(index.match_implementation(*bounded, ws.ty("S<Y>")));
  EXPECT_FALSE(index.match_implementation(*bounded, ws.ty("S<i64>")));
  // An unknown argument leaves T unbound; T is then checked as itself, and
  // its own bound holds.
  std::optional<Substitution> unbound =
      index.match_implementation(*bounded, Ty::named(NamedTy::make(ws.def("S"), "S", {Ty::unknown()})));
  ASSERT_TRUE(unbound);
  EXPECT_TRUE(unbound->empty());
  // A parameter counts by its bounds: g's Z is bounded by Show, S's own T is not.
  EXPECT_TRUE(index.match_implementation(*bounded, ws.ty_in("g", "S<Z>")));
  EXPECT_FALSE(index.match_implementation(*bounded, *index.type_template(ws.def("S"))));
}

TEST(ImplementsTrait, ImplsBoundsAndCycles) {
  MemberWorkspace ws(R"(
trait R {}
trait A {}
trait B {}
trait Loop {}
struct S {}
struct W<T> {}
struct Plain {}
impl R for S {}
impl<T: R> R for W<T> {}
impl B for A {}
impl<T: Loop> Loop for T {}
fn f<P: A, Q: R, N>() {}
)");
  const MemberIndex& index = ws.index();
  const DefId r = ws.def("R");
  auto implements = [&](const Ty& ty, DefId trait) {
    TraitQuestions visited;
    const bool out = index.implements_trait_inner(ty, trait, visited);
    EXPECT_TRUE(visited.empty()) << "a question stayed in the set";
    return out;
  };
  EXPECT_TRUE(implements(ws.ty("S"), r));
  EXPECT_TRUE(implements(ws.ty("W<S>"), r));
  EXPECT_TRUE(implements(ws.ty("W<W<S>>"), r));
  EXPECT_FALSE(implements(ws.ty("W<Plain>"), r));
  EXPECT_FALSE(implements(ws.ty("Plain"), r));
  EXPECT_FALSE(implements(Ty::unknown(), r));
  EXPECT_FALSE(implements(ws.ty("W<?>"), r));

  // Parameters: by their own bounds, or through an impl for a bound's trait.
  EXPECT_TRUE(implements(ws.ty_in("f", "Q"), r));
  EXPECT_TRUE(implements(ws.ty_in("f", "P"), ws.def("B")));
  EXPECT_TRUE(implements(ws.ty_in("f", "P"), ws.def("A")));
  EXPECT_FALSE(implements(ws.ty_in("f", "P"), r));
  EXPECT_FALSE(implements(ws.ty_in("f", "N"), r));

  // The blanket impl asks its own question again: false, not a hang.
  EXPECT_FALSE(implements(ws.ty("Plain"), ws.def("Loop")));
  EXPECT_FALSE(implements(ws.ty_in("f", "N"), ws.def("Loop")));

  // A question already under way answers false.
  TraitQuestions visited{{ws.ty("S"), r}};
  EXPECT_FALSE(index.implements_trait_inner(ws.ty("S"), r, visited));
  EXPECT_EQ(visited.size(), 1u);
}

// Each level has two impls that ask the same question one level down, and
// the last level leads back to the first: asked naively that is two to the
// power of the depth questions, so this would not finish.
TEST(ImplementsTrait, RepeatedQuestionsAreAnsweredOnce) {
  constexpr int kLevels = 40;
  std::string text = "struct S {}\n";
  for (int i = 0; i <= kLevels; ++i) text += "trait A" + std::to_string(i) + " {}\n";
  for (int i = 0; i < kLevels; ++i) {
    const std::string impl = "impl<T: A" + std::to_string(i + 1) + "> A" + std::to_string(i) + " for T {}\n";
    text += impl + impl;
  }
  MemberWorkspace cyclic(text + "impl<T: A0> A" + std::to_string(kLevels) + " for T {}\n");
  MemberWorkspace open_ended(text);
  MemberWorkspace grounded(text + "impl A" + std::to_string(kLevels) + " for S {}\n");
  for (const MemberWorkspace* ws : {&cyclic, &open_ended, &grounded}) {
    TraitQuestions visited;
    EXPECT_EQ(ws->index().implements_trait_inner(ws->ty("S"), ws->def("A0"), visited), ws == &grounded);
    EXPECT_TRUE(visited.empty());
  }
}

// P for S is first asked on the way to R, where X meets P under way and is
// false; asked again after P has ended, X holds. A false answer that is
// kept too long would make R false.
TEST(ImplementsTrait, FalseAnswersLastOnlyWhileWhatTheyMetIsUnderWay) {
  MemberWorkspace ws(R"(
trait P {}
trait X {}
trait R {}
struct S {}
impl<T: X> P for T {}
impl P for S {}
impl<T: P> X for T {}
impl<T: P + X> R for T {}
)");
  TraitQuestions visited;
  EXPECT_TRUE(ws.index().implements_trait_inner(ws.ty("S"), ws.def("R"), visited));
  EXPECT_TRUE(ws.index().implements_trait_inner(ws.ty("S"), ws.def("X"), visited));
  // With X under way from the start, X can never hold inside, and P holds
  // only through its plain impl.
  TraitQuestions x_under_way{{ws.ty("S"), ws.def("X")}};
  EXPECT_TRUE(ws.index().implements_trait_inner(ws.ty("S"), ws.def("P"), x_under_way));
  EXPECT_FALSE(ws.index().implements_trait_inner(ws.ty("S"), ws.def("R"), x_under_way));
}

// A chain of impls one trait per level: within the walk depth limit it is
// followed to the end; far past it the answer is false instead of a stack
// overflow.
TEST(ImplementsTrait, ChainsOfImplsStopAtTheDepthLimit) {
  auto chain = [](int levels) {
    std::string text = "struct S {}\n";
    for (int i = 0; i <= levels; ++i) text += "trait A" + std::to_string(i) + " {}\n";
    for (int i = 0; i < levels; ++i) {
      text += "impl<T: A" + std::to_string(i + 1) + "> A" + std::to_string(i) + " for T {}\n";
    }
    return text + "impl A" + std::to_string(levels) + " for S {}\n";
  };
  MemberWorkspace within(chain(500));
  TraitQuestions visited;
  EXPECT_TRUE(within.index().implements_trait_inner(within.ty("S"), within.def("A0"), visited));
  EXPECT_TRUE(within.index().implements_trait_inner(within.ty("S"), within.def("A400"), visited));

  MemberWorkspace beyond(chain(3 * static_cast<int>(kAnalysisDepthLimit)));
  EXPECT_FALSE(beyond.index().implements_trait_inner(beyond.ty("S"), beyond.def("A0"), visited));
  EXPECT_TRUE(visited.empty());
  const std::string near = "A" + std::to_string(2 * kAnalysisDepthLimit + 10);
  EXPECT_TRUE(beyond.index().implements_trait_inner(beyond.ty("S"), beyond.def(near), visited));
}

TEST(ImplementsBuiltinTrait, ImplsOfBuiltinNamesAndBuiltinBounds) {
  MemberWorkspace ws(R"(
trait Clone {}
struct S {}
struct V<T> {}
impl Copy for S {}
impl Clone for S {}
impl Debug for V<i64> {}
fn f<T: Copy + Hash, U>() {}
)");
  const MemberIndex& index = ws.index();
  using core::BuiltinTrait;
  EXPECT_TRUE(index.implements_builtin_trait(ws.ty("S"), BuiltinTrait::Copy));
  // Clone names a user trait here, so that impl is no built-in one.
  EXPECT_FALSE(index.implements_builtin_trait(ws.ty("S"), BuiltinTrait::Clone));
  EXPECT_TRUE(index.implements_builtin_trait(ws.ty("V<i64>"), BuiltinTrait::Debug));
  EXPECT_FALSE(index.implements_builtin_trait(ws.ty("V<bool>"), BuiltinTrait::Debug));
  EXPECT_FALSE(index.implements_builtin_trait(ws.ty("i64"), BuiltinTrait::Copy));
  EXPECT_TRUE(index.implements_builtin_trait(ws.ty_in("f", "T"), BuiltinTrait::Hash));
  EXPECT_TRUE(index.implements_builtin_trait(ws.ty_in("f", "T"), BuiltinTrait::Copy));
  EXPECT_FALSE(index.implements_builtin_trait(ws.ty_in("f", "T"), BuiltinTrait::Debug));
  EXPECT_FALSE(index.implements_builtin_trait(ws.ty_in("f", "U"), BuiltinTrait::Copy));
}

}  // namespace
}  // namespace kez::analysis
