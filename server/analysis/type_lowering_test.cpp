#include "server/analysis/type_lowering.hpp"

#include <gtest/gtest.h>

#include "server/analysis/depth.hpp"

namespace kez::analysis {
namespace {

const GenericParamId kLoweredT{4, 0};

Ty lowered_named(std::uint32_t def, std::string name, std::vector<Ty> args = {}) {
  return Ty::named(NamedTy::make(DefId(def), std::move(name), std::move(args)));
}

PathResolver resolver_of(std::map<std::string, std::uint32_t> known) {
  return [known = std::move(known)](std::string_view path) -> std::optional<DefId> {
    auto it = known.find(std::string(path));
    if (it == known.end()) return std::nullopt;
    return DefId(it->second);
  };
}

enum class Scope { Plain, Generic, Resolver, ResolverWithBox, Layered, Counted };

TypeLoweringContext context(Scope scope) {
  TypeLoweringContext ctx;
  switch (scope) {
    case Scope::Plain:
      break;
    case Scope::Generic:
      ctx.generic_names["T"] = kLoweredT;
      break;
    case Scope::Resolver:
      ctx.path_resolver = resolver_of({{"Point", 1}, {"Display", 2}, {"a::b", 3}, {"Iterator", 5}});
      break;
    case Scope::ResolverWithBox:
      ctx.path_resolver = resolver_of({{"Point", 1}, {"Box", 4}});
      break;
    case Scope::Layered:
      // X is preset, a generic parameter and a definition; T is the last two.
      ctx.preset_types["X"] = Ty::string();
      ctx.generic_names["X"] = GenericParamId{4, 1};
      ctx.generic_names["T"] = kLoweredT;
      ctx.path_resolver = resolver_of({{"X", 6}, {"T", 7}, {"Vec", 8}});
      break;
    case Scope::Counted:
      // W declares one parameter, U none, P two; the count of O is not known.
      ctx.path_resolver = resolver_of({{"W", 1}, {"U", 2}, {"P", 3}, {"O", 4}});
      ctx.type_arity = [](DefId def) -> std::optional<std::size_t> {
        static constexpr std::size_t kCounts[] = {0, 1, 0, 2};
        if (def.value < 1 || def.value > 3) return std::nullopt;
        return kCounts[def.value];
      };
      break;
  }
  return ctx;
}

TEST(TypeLowering, LowersWrittenTypes) {
  const Ty t = Ty::param(kLoweredT, "T");
  const Ty unknown = Ty::unknown();
  const struct {
    const char* text;
    Scope scope;
    Ty expected;
  } cases[] = {
      {"Vec<Option<i64>>", Scope::Plain, Ty::vec(Ty::option(Ty::i64()))},
      {"HashMap<String, Vec<u8>>", Scope::Plain, Ty::hash_map(Ty::string(), Ty::vec(Ty::i64()))},
      {"Result<usize, str>", Scope::Plain, Ty::result(Ty::i64(), Ty::string())},
      {"Iter<T>", Scope::Generic, Ty::iterator(t)},
      {"Iter<T>", Scope::Plain, Ty::iterator(unknown)},
      {"  Vec <\n\ti64 >\r\f", Scope::Plain, Ty::vec(Ty::i64())},
      {"f32", Scope::Plain, Ty::f64()},
      {"bool", Scope::Plain, Ty::boolean()},
      // Built-in types and primitives take their arguments by position, as
      // kezc does: a missing one is unknown, one too many is dropped, and
      // the type stays of its kind.
      {"Vec<i64, i64>", Scope::Plain, Ty::vec(Ty::i64())},
      {"Option", Scope::Plain, Ty::option(unknown)},
      {"HashMap<i64>", Scope::Plain, Ty::hash_map(Ty::i64(), unknown)},
      {"Result", Scope::Plain, Ty::result(unknown, unknown)},
      {"i64<bool>", Scope::Plain, Ty::i64()},
      {"String<i64>", Scope::Plain, Ty::string()},
      {"Vec<>", Scope::Plain, Ty::vec(unknown)},
      {"T<i64>", Scope::Generic, t},
      // Names that make no type.
      {"Iterator<i64>", Scope::Plain, unknown},
      {"dyn Display", Scope::Resolver, unknown},
      {"i64 i64", Scope::Plain, unknown},
      {"Point", Scope::Plain, unknown},
      {"", Scope::Plain, unknown},
      // Grouping, tuples and unit.
      {"(i64)", Scope::Plain, Ty::i64()},
      {"((i64))", Scope::Plain, Ty::i64()},
      {"(i64,)", Scope::Plain, Ty::tuple({Ty::i64()})},
      {"(i64, bool,)", Scope::Plain, Ty::tuple({Ty::i64(), Ty::boolean()})},
      {"(i64, (bool, T))", Scope::Generic, Ty::tuple({Ty::i64(), Ty::tuple({Ty::boolean(), t})})},
      {"()", Scope::Plain, Ty::unit()},
      {"(,)", Scope::Plain, unknown},
      {"(i64,,)", Scope::Plain, unknown},
      {"(i64", Scope::Plain, unknown},
      {"(i64 bool)", Scope::Plain, unknown},
      // Function types.
      {"fn(i64) -> bool", Scope::Plain, Ty::function(CallableTy::make({Ty::i64()}, Ty::boolean()))},
      {"fn(i64)", Scope::Plain, Ty::function(CallableTy::make({Ty::i64()}, Ty::unit()))},
      {"fn(i64, T,) -> !", Scope::Generic, Ty::function(CallableTy::make({Ty::i64(), t}, Ty::never()))},
      {"fn() -> fn() -> ()", Scope::Plain,
       Ty::function(CallableTy::make({}, Ty::function(CallableTy::make({}, Ty::unit()))))},
      {"fn", Scope::Plain, unknown},
      {"fn(i64) ->", Scope::Plain, unknown},
      {"!", Scope::Plain, Ty::never()},
      // References are transparent.
      {"&mut dyn Display", Scope::Resolver, lowered_named(2, "Display")},
      {"&dyn Display", Scope::Resolver, lowered_named(2, "Display")},
      {"& &mut T", Scope::Generic, t},
      {"&", Scope::Plain, unknown},
      // Box, presets, generics and the resolver, in that order.
      {"Box<Point>", Scope::Resolver, lowered_named(1, "Point")},
      {"Box<Point>", Scope::ResolverWithBox, lowered_named(4, "Box", {lowered_named(1, "Point")})},
      // kezc reads a box's first argument only; a bare one is unknown.
      {"Box<i64, String>", Scope::Plain, Ty::i64()},
      {"Box<Point, i64>", Scope::Resolver, lowered_named(1, "Point")},
      {"Box", Scope::Plain, unknown},
      {"Box", Scope::Resolver, unknown},
      {"X", Scope::Layered, Ty::string()},
      {"T", Scope::Layered, t},
      // A parameter written with arguments is still the parameter to kezc.
      {"X<i64>", Scope::Layered, Ty::param(GenericParamId{4, 1}, "X")},
      {"Vec<X>", Scope::Layered, lowered_named(8, "Vec", {Ty::string()})},
      {"Point<i64>", Scope::Resolver, lowered_named(1, "Point", {Ty::i64()})},
      {"Iterator<i64>", Scope::Resolver, lowered_named(5, "Iterator", {Ty::i64()})},
      {"a::b", Scope::Resolver, lowered_named(3, "a::b")},
      {"a::b<T>", Scope::Resolver, lowered_named(3, "a::b", {unknown})},
      // A definition's arguments are held to the count it declares, as kezc
      // reads them by position: a `W` or a `W<i64, bool>` is the `W<i64>` a
      // literal makes, not a type of its own that nothing matches.
      {"W<i64>", Scope::Counted, lowered_named(1, "W", {Ty::i64()})},
      {"W", Scope::Counted, lowered_named(1, "W", {unknown})},
      {"W<i64, bool>", Scope::Counted, lowered_named(1, "W", {Ty::i64()})},
      {"U<i64>", Scope::Counted, lowered_named(2, "U")},
      {"P<i64>", Scope::Counted, lowered_named(3, "P", {Ty::i64(), unknown})},
      {"Vec<W<i64, W>>", Scope::Counted, Ty::vec(lowered_named(1, "W", {Ty::i64()}))},
      {"O<i64, bool>", Scope::Counted, lowered_named(4, "O", {Ty::i64(), Ty::boolean()})},
      {"a::T", Scope::Generic, unknown},
      {"a::", Scope::Resolver, unknown},
      {"::a", Scope::Resolver, unknown},
      // Text that does not tokenise.
      {"1abc", Scope::Plain, unknown},
      {"a:b", Scope::Resolver, unknown},
      {"i64 - 1", Scope::Plain, unknown},
      {"Option<?>", Scope::Plain, unknown},
      {"[i64]", Scope::Plain, unknown},
      {"Vec<\xc3\xa9>", Scope::Plain, unknown},
  };
  for (const auto& c : cases) {
    const Ty lowered = context(c.scope).lower_syntax(c.text);
    EXPECT_EQ(lowered, c.expected) << "'" << c.text << "' gave " << lowered;
  }
}

// A trait written as a type is a trait object, shown as kezc shows one,
// wherever it is written and however it is referred to.
TEST(TypeLowering, TraitsWrittenAsTypesAreShownAsTraitObjects) {
  TypeLoweringContext ctx = context(Scope::Resolver);
  ctx.is_trait = [](DefId def) { return def.value == 2; };
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"&dyn Display", "dyn Display"},
      {"Display", "dyn Display"},
      {"Vec<&mut dyn Display>", "Vec<dyn Display>"},
      {"fn(Display) -> Point", "fn(dyn Display) -> Point"},
      {"Point", "Point"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx.lower_syntax(c.text).to_string(), c.shown) << c.text;
  // Without the question the name is shown as written.
  EXPECT_EQ(context(Scope::Resolver).lower_syntax("&dyn Display").to_string(), "Display");
}

TEST(TypeLowering, ResolverSeesWholePathsOnly) {
  std::vector<std::string> asked;
  TypeLoweringContext ctx;
  ctx.generic_names["b"] = kLoweredT;
  ctx.path_resolver = [&](std::string_view path) -> std::optional<DefId> {
    asked.emplace_back(path);
    return std::nullopt;
  };
  EXPECT_EQ(ctx.lower_syntax("a::b"), Ty::unknown());
  EXPECT_EQ(ctx.lower_syntax("Box<i64>"), Ty::i64());
  EXPECT_EQ(ctx.lower_syntax("b"), Ty::param(kLoweredT, "b"));
  // "i64" is asked too: a definition of that name would win over the primitive.
  EXPECT_EQ(asked, (std::vector<std::string>{"a::b", "i64", "Box"}));
}

TEST(TypeLowering, LaterGenericParamsHideEarlierOnes) {
  const std::vector<GenericParamDecl> params = {
      {"T", {1, 0}},
      {std::nullopt, {1, 1}},
      {"U", {1, 2}},
      {"T", {2, 0}},
  };
  const TypeLoweringContext ctx = TypeLoweringContext().with_generic_params(params);
  EXPECT_EQ(ctx.generic_names.size(), 2u);
  EXPECT_EQ(ctx.lower_syntax("T"), Ty::param({2, 0}, "T"));
  EXPECT_EQ(ctx.lower_syntax("U"), Ty::param({1, 2}, "U"));
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close, std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(TypeLowering, NestingPastTheDepthLimitIsUnknown) {
  const TypeLoweringContext ctx;
  // Each Vec level is one more type inside the outermost one.
  const Ty deepest = ctx.lower_syntax(nested("Vec<", "i64", ">", kAnalysisDepthLimit - 1));
  ASSERT_TRUE(deepest.is(TyKind::Vec));
  std::size_t depth = 0;
  for (const Ty* ty = &deepest; ty->is(TyKind::Vec); ty = &ty->inner()) ++depth;
  EXPECT_EQ(depth, kAnalysisDepthLimit - 1);

  const struct {
    std::string text;
  } too_deep[] = {
      {nested("Vec<", "i64", ">", kAnalysisDepthLimit)},
      {nested("(", "i64", ")", 20000)},
      {nested("fn() -> ", "i64", "", 20000)},
      {nested("Option<(", "i64", ",)>", 20000)},
      {nested("HashMap<i64, ", "", "", 20000)},
  };
  for (const auto& c : too_deep) EXPECT_EQ(ctx.lower_syntax(c.text), Ty::unknown()) << c.text.substr(0, 40);
  EXPECT_EQ(ctx.lower_syntax(nested("&", "i64", "", 100000)), Ty::i64());
}

TEST(TypeLowering, TokensOfTypeText) {
  const auto tokens = tokenize_type("&mut a::B<(x_1), fn() -> !>");
  ASSERT_TRUE(tokens);
  std::string kinds;
  for (const TypeToken& token : *tokens) {
    kinds += std::to_string(static_cast<int>(token.kind));
    if (token.kind == TypeTokenKind::Ident) kinds += std::string(":") + std::string(token.text);
    kinds += ' ';
  }
  EXPECT_EQ(kinds, "7 0:mut 0:a 1 0:B 2 5 0:x_1 6 4 0:fn 5 6 8 9 3 ");
  for (const char* bad : {"a:b", "a-b", "9", "a?", "[", "\xc3\xa9", "a;"}) EXPECT_FALSE(tokenize_type(bad)) << bad;
}

// kezc reads an impl's type arguments as types only when every one of them
// is; any other list it passes over, and keeps of each argument a name
// written alone.
TEST(TypeLowering, ImplTypeArgumentsAsKezcKeepsThem) {
  struct Case {
    std::string_view written;
    bool types;
    std::string_view kept;
  };
  const Case cases[] = {
      {"W<i64>", true, "W<i64>"},
      {"W<Vec<(i64, &mut dyn T)>, fn(i64) -> !, a::B<>,>", true, "W<Vec<(i64, &mut dyn T)>, fn(i64) -> !, a::B<>,>"},
      {"W<>", true, "W<>"},
      {"W<&first Scale>", false, "W<_>"},
      {"W<dyn Scale>", false, "W<_>"},
      {"W<i64 bool, T, Vec<fn() -> i64> x>", false, "W<_,T,_>"},
      {"W<1 + 2, Item = T>", false, "W<_,_>"},
      {"W<self>", false, "W<_>"},
      {"W<T, U,>", true, "W<T, U,>"},
      {"W<fn, T>", false, "W<_,T>"},
      {"W", true, "W"},
  };
  for (const Case& c : cases) {
    const std::size_t open = c.written.find('<');
    if (open != std::string_view::npos) {
      EXPECT_EQ(reads_as_type_arguments(c.written.substr(open)), c.types) << c.written;
    }
    EXPECT_EQ(impl_type_as_kept(c.written), c.kept) << c.written;
  }
}

}  // namespace
}  // namespace kez::analysis
