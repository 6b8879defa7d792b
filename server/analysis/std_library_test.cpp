/*
 * Checks the standard-library index from declaration text to typed members. Small libraries
 * written inline pin one rule each (creation order, duplicate names, collisions, field typing),
 * while the embedded library is checked through a few known members and a golden listing. The
 * helpers below carry that path: `library_of` wraps texts as a library, `build_ok` indexes it,
 * `member` picks an entry and `shown` prints its type for comparison. Tests on the embedded
 * library share one process-wide index and only read it. Expected values are mostly printed
 * signatures and types, so a change in how `Ty` prints shows up here too.
 */
#include "server/analysis/std_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "server/syntax/parser.hpp"
#include "tests/support/paths.hpp"

namespace kez::analysis {
namespace {

namespace fs = std::filesystem;

// Takes the files by value so that paths and texts can be moved out of the list. The order of the
// list becomes the library's order, which the tests on creation order and on the last entry of a
// name depend on.
resources::StdLibrary library_of(std::vector<std::pair<std::string, std::string>> files) {
  resources::StdLibrary library;
  for (auto& [path, text] : files) {
    library.declarations.push_back(
        resources::StdSource{std::move(path), std::make_shared<const std::string>(std::move(text))});
  }
  return library;
}

// For texts that must index. A failure is recorded but does not stop the test: an empty index
// comes back, so callers that go on to use positions need their own size check. `index.error()` is
// evaluated only when the expectation fails, which matters because an expected holding a value has
// no error to read.
StdLibraryIndex build_ok(std::vector<std::pair<std::string, std::string>> files) {
  auto index = StdLibraryIndex::build(library_of(std::move(files)));
  EXPECT_TRUE(index.has_value()) << index.error();
  return index ? std::move(*index) : StdLibraryIndex{};
}

// Aborts instead of using an ASSERT macro, since those return from a void function and this one
// must yield a reference. Without an index there is nothing to refer to.
const StdLibraryIndex& embedded() {
  const auto& stored = standard_library();
  if (!stored) {
    ADD_FAILURE() << stored.error();
    std::abort();
  }
  return **stored;
}

// Returns the first match in creation order, so where a field and a method of one owner share a
// name, the one indexed earlier wins. The reference points into `index`, which must outlive it; do
// not pass a temporary.
const StdMember& member(const StdLibraryIndex& index, std::string_view owner, std::string_view name) {
  for (const StdMember& entry : index.members()) {
    if (entry.owner == owner && entry.name == name) return entry;
  }
  ADD_FAILURE() << "no member " << owner << "::" << name;
  std::abort();
}

std::string shown(const std::optional<Ty>& ty) { return ty ? ty->to_string() : "<none>"; }

TEST(StdLibraryIndex, EmbeddedLibraryBuildsOncePerProcess) {
  const auto& first = standard_library();
  ASSERT_TRUE(first.has_value()) << first.error();
  std::vector<const StdLibraryIndex*> seen(4);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes only its own
  // slot, so no lock is needed. `i` is captured by value because the loop changes it while threads
  // run.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = standard_library()->get(); });
  }
  // The joins must come before the slots are read: they end the writes and make them visible to
  // this thread.
  for (std::thread& thread : threads) thread.join();
  for (const StdLibraryIndex* index : seen) EXPECT_EQ(index, first->get());
  // Compares addresses, not contents: a new database must share the stored index and not get a
  // copy of it.
  EXPECT_EQ(valid_standard_library(first).get(), first->get());

  for (const char* name : {"Option", "Result", "Vec", "HashMap", "String", "Iter"}) {
    const StdType* type = first.value()->type_named(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->name, name);
  }
  EXPECT_EQ(first.value()->type_named("Option")->kind, ItemKind::Enum);
  EXPECT_EQ(first.value()->type_named("Vec")->kind, ItemKind::Struct);
  EXPECT_EQ(first.value()->type_named("Result")->generics, (std::vector<std::string>{"T", "E"}));
}

// GoogleTest runs suites whose names end in `DeathTest` before the others. That keeps the forked
// child away from the threads the test above starts, so keep the suffix when renaming.
TEST(StdLibraryIndexDeathTest, NewDatabaseStopsOnBrokenEmbeddedLibrary) {
  const std::expected<std::shared_ptr<const StdLibraryIndex>, std::string> broken =
      std::unexpected("standard symbol hash collision between `X::len` and `X::len`");
  // The statement runs in a child process and the text is matched as a regular expression against
  // its stderr. A message with characters such as `(` or `[` would need escaping here.
  EXPECT_DEATH(valid_standard_library(broken),
               "embedded standard library must be valid: standard symbol hash collision between `X::len` and "
               "`X::len`");
}

TEST(StdLibraryIndex, StdOwnerOfEveryKindOfType) {
  // Named `Vec` and given an argument like the built-in type, but with a definition id the index
  // did not hand out. It must get no owner, which shows that the identity decides and not the
  // name.
  const Ty user_vec = Ty::named(NamedTy::make(DefId(3), "Vec", {Ty::i64()}));
  struct Case {
    Ty ty;
    std::optional<StdOwner> owner;
  };
  const Case cases[] = {
      {Ty::string(), StdOwner{"String", {}}},
      {Ty::vec(Ty::boolean()), StdOwner{"Vec", {Ty::boolean()}}},
      {Ty::hash_map(Ty::string(), Ty::i64()), StdOwner{"HashMap", {Ty::string(), Ty::i64()}}},
      {Ty::option(Ty::f64()), StdOwner{"Option", {Ty::f64()}}},
      {Ty::result(Ty::i64(), Ty::string()), StdOwner{"Result", {Ty::i64(), Ty::string()}}},
      {Ty::iterator(Ty::i64()), StdOwner{"Iter", {Ty::i64()}}},
      {Ty::i64(), std::nullopt},
      {Ty::unit(), std::nullopt},
      {user_vec, std::nullopt},
      {Ty::tuple({Ty::i64()}), std::nullopt},
      {Ty::unknown(), std::nullopt},
      {Ty::never(), std::nullopt},
  };
  // The comparison covers the arguments and their order as well as the name: a map gives its key
  // type first and its value type second, the order in which the owner's generic names are
  // replaced.
  for (const Case& c : cases) EXPECT_EQ(std_owner(c.ty), c.owner) << c.ty;

  EXPECT_TRUE(embedded().members_for(user_vec).empty());
  EXPECT_TRUE(embedded().members_for(Ty::i64()).empty());
  EXPECT_FALSE(embedded().members_for(Ty::iterator(Ty::i64())).empty());
}

TEST(StdLibraryIndex, MembersInstantiateWithTheOwnerArguments) {
  const StdLibraryIndex& index = embedded();
  const Ty option_i64 = Ty::option(Ty::i64());
  const Ty result_ty = Ty::result(Ty::i64(), Ty::string());
  struct Case {
    std::string_view owner;
    std::string_view name;
    std::optional<Ty> owner_ty;
    std::vector<Ty> args;
    std::string_view expected;
  };
  // The arguments fill the generic names in the texts, while a variant's result is the owner type
  // exactly as passed. So `Ok` with the single argument bool takes a bool yet still returns
  // `Result<i64, String>`. For `map`, declared `fn(fn(T)->U) -> Option<U>`, T becomes i64 and the
  // method's own U stays `?`. Methods can be typed without an owner type; variants cannot.
  const Case cases[] = {
      {"Option", "None", option_i64, {Ty::i64()}, "Option<i64>"},
      {"Option", "None", std::nullopt, {Ty::i64()}, "<none>"},
      {"Option", "Some", option_i64, {Ty::i64()}, "fn(i64) -> Option<i64>"},
      {"Option", "Some", std::nullopt, {Ty::i64()}, "<none>"},
      {"Option", "map", option_i64, {Ty::i64()}, "fn(fn(i64) -> ?) -> Option<?>"},
      {"Option", "unwrap_or", option_i64, {Ty::i64()}, "fn(i64) -> i64"},
      // Without arguments the owner's names are no types at all.
      {"Option", "unwrap", std::nullopt, {}, "fn() -> ?"},
      {"Result", "Err", result_ty, {Ty::i64(), Ty::string()}, "fn(String) -> Result<i64, String>"},
      // Arguments pair with generic names only as far as both lists reach.
      {"Result", "Ok", result_ty, {Ty::boolean()}, "fn(bool) -> Result<i64, String>"},
      {"Vec", "push", std::nullopt, {Ty::string()}, "fn(String) -> ()"},
      {"Vec", "new", std::nullopt, {Ty::f64()}, "fn() -> Vec<f64>"},
      {"String", "len", Ty::string(), {}, "fn() -> i64"},
      {"HashMap", "get", std::nullopt, {Ty::string(), Ty::boolean()}, "fn(String) -> Option<bool>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(member(index, c.owner, c.name).instantiate_with_owner_args(c.owner_ty, c.args)), c.expected)
        << c.owner << "::" << c.name;
  }
}

TEST(StdLibraryIndex, FunctionsShowAndTypeTheirDeclarations) {
  const StdLibraryIndex& index = embedded();
  const StdFunction* format = index.function_named("format");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->signature(), "fn format(template: String, ...) -> String");
  EXPECT_TRUE(format->variadic);
  // The trailing `...` appears in the signature and in the `variadic` flag but not in the callable
  // type, which lists only the declared parameter. Code that checks argument counts has to look at
  // the flag as well.
  EXPECT_EQ(Ty::function(format->callable()).to_string(), "fn(String) -> String");

  const StdFunction* assert_eq = index.function_named("assert_eq");
  ASSERT_NE(assert_eq, nullptr);
  EXPECT_FALSE(assert_eq->variadic);
  const CallableTy callable = assert_eq->callable();
  ASSERT_EQ(callable.params.size(), 2u);
  EXPECT_EQ(callable.params[0], Ty::param(GenericParamId{STD_GENERIC_OWNER, 0}, "T"));
  // Both parameters are declared with the same generic name, so they must carry the same identity.
  // That equality is what lets a caller tie the types of the two arguments together.
  EXPECT_EQ(callable.params[1], callable.params[0]);
  EXPECT_EQ(callable.ret, Ty::unit());
  EXPECT_FALSE(callable.origin.has_value());

  const StdFunction* panic = index.function_named("panic");
  ASSERT_NE(panic, nullptr);
  EXPECT_EQ(panic->callable().ret, Ty::never());

  // Generic names, unnamed parameters and a missing return type, by hand.
  const StdFunction made{.name = "pick",
                         .generics = {"A", "B"},
                         .params = {{"a", "A"}, {std::nullopt, "Vec<B>"}},
                         .path = "p.kezi",
                         .ret = std::nullopt,
                         .documentation = std::nullopt,
                         .name_range = {},
                         .variadic = true,
                         .type_defs = nullptr};
  // With `ret` absent the signature drops the arrow, while the callable below still returns unit.
  // The unnamed parameter shows as its type alone.
  EXPECT_EQ(made.signature(), "fn pick<A, B>(a: A, Vec<B>, ...)");
  EXPECT_EQ(Ty::function(made.callable()).to_string(), "fn(A, Vec<B>) -> ()");
  // The identity is the position in the generics list, not in the parameter list. B is second
  // among the generics, so it is number 1, and it is found inside `Vec<B>` just as it would be on
  // its own.
  EXPECT_EQ(made.callable().params[1].inner().param_id(), (GenericParamId{STD_GENERIC_OWNER, 1}));

  EXPECT_EQ(member(index, "Option", "Some").signature(), "fn Some(T)");
  EXPECT_EQ(member(index, "Option", "None").signature(), "fn None()");
  // The parameter keeps the declaration's own spacing, `fn(T)->U`, because it is stored text; only
  // the outer arrow is written by `signature()`.
  EXPECT_EQ(member(index, "Option", "map").signature(), "fn map(fn(T)->U) -> Option<U>");
}

TEST(StdLibraryIndex, MembersForListOneOwnerInDeclarationOrder) {
  // The members of `String` are spread over three impl blocks in two files, with another owner's
  // `len` in between. The result must join the three blocks in the order they were read and leave
  // out the `len` of `Other`.
  const StdLibraryIndex index = build_ok({
      {"a.kezi", "pub struct String {}\nimpl String {\n    pub fn len(&self) -> i64 {}\n}\n"
                 "pub struct Other {}\nimpl Other {\n    pub fn len(&self) -> i64 {}\n}\n"
                 "impl String {\n    pub fn new() -> String {}\n}\n"},
      {"b.kezi", "impl String {\n    pub fn trim(&self) -> String {}\n}\n"},
  });
  std::vector<std::string> names;
  for (const StdMember* entry : index.members_for(Ty::string())) {
    EXPECT_EQ(entry->owner, "String");
    names.push_back(entry->name + "@" + entry->path);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"len@a.kezi", "new@a.kezi", "trim@b.kezi"}));

  for (const StdMember* entry : embedded().members_for(Ty::string())) EXPECT_EQ(entry->owner, "String");
  EXPECT_EQ(embedded().members_for(Ty::string()).front()->name, "new");
}

TEST(StdLibraryIndex, LookupsReturnTheLastEntryOfAName) {
  const StdLibraryIndex index = build_ok({
      {"one.kezi", "pub struct Dup {}\npub struct Zed {}\nextern \"lua\" {\n    pub fn dup() -> i64;\n}\n"},
      {"two.kezi", "pub struct Dup<T> {}\npub struct Alpha {}\nextern \"lua\" {\n    pub fn dup(x: i64);\n"
                   "    pub fn aaa();\n}\n"},
  });
  std::vector<std::string> type_names;
  for (const StdType& type : index.types()) type_names.push_back(type.name + "@" + type.path);
  // Types are sorted by name, but the two `Dup` entries stay in the order of their files. The
  // lookup below returns the last of them, so a sort that reordered equal names could change which
  // declaration wins.
  EXPECT_EQ(type_names, (std::vector<std::string>{"Alpha@two.kezi", "Dup@one.kezi", "Dup@two.kezi", "Zed@one.kezi"}));

  ASSERT_NE(index.type_named("Dup"), nullptr);
  EXPECT_EQ(index.type_named("Dup")->path, "two.kezi");
  EXPECT_EQ(index.type_named("Dup")->generics, std::vector<std::string>{"T"});
  ASSERT_NE(index.function_named("dup"), nullptr);
  EXPECT_EQ(index.function_named("dup")->path, "two.kezi");
  // The declaration has no return type, yet the signature ends in `-> ()`: the build stores unit
  // as the return text. Only an entry made by hand, like `pick` above, can lack one.
  EXPECT_EQ(index.function_named("dup")->signature(), "fn dup(x: i64) -> ()");
  ASSERT_NE(index.function_named("aaa"), nullptr);
  EXPECT_EQ(index.type_named("Zed")->path, "one.kezi");
  // These names sit at the edges of a sorted search: before the first entry (the empty string),
  // after the last (`Zz`), a prefix (`Du`), an extension (`Dupe`) and a different case (`zed`).
  // Each must give null and not its nearest neighbour.
  for (const char* absent : {"", "A", "Du", "Dupe", "Zz", "zed"}) {
    EXPECT_EQ(index.type_named(absent), nullptr) << absent;
    EXPECT_EQ(index.function_named(absent), nullptr) << absent;
  }
}

TEST(StdLibraryIndex, EntriesCarryWhatTheDeclarationsSay) {
  const std::string text =
      "/// A shape.\npub enum Shape<N> {\n    /// Round.\n    Circle(N),\n    Rect { w: N, h: N },\n    Empty,\n}\n"
      "impl<N: Show> Shape<N> {\n    /// Area.\n    pub fn area<M>(&self, scale: M) -> N {}\n"
      "    pub fn unit() -> Shape<N> {}\n    pub fn grow(&mut self) {}\n}\n";
  const StdLibraryIndex index = build_ok({{"shape.kezi", text}});

  const StdType* shape = index.type_named("Shape");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->documentation, "A shape.");
  // `name_range` counts from the start of the declaration file and covers the bare name, without
  // the generics or the keyword before it. Cutting it out of the text proves both ends.
  EXPECT_EQ(text.substr(shape->name_range.start, shape->name_range.length()), "Shape");

  struct Expected {
    std::string_view name;
    StdMemberKind kind;
    std::optional<ReceiverKind> receiver;
    std::optional<VariantShape> shape;
    std::vector<std::string> params;
    std::optional<std::string> ret;
    std::vector<std::string> generics;
    std::optional<std::string> documentation;
  };
  // In creation order, the enum's variants first and then the functions of its impl. `Rect` has no
  // params although it declares two fields: only a tuple variant lists its field types. `area`
  // lists M alone as its own generic, since N belongs to the owner, and its receiver is kept out
  // of the params.
  const Expected expected[] = {
      {"Circle", StdMemberKind::Variant, std::nullopt, VariantShape::Tuple, {"N"}, std::nullopt, {}, "Round."},
      {"Rect", StdMemberKind::Variant, std::nullopt, VariantShape::Record, {}, std::nullopt, {}, std::nullopt},
      {"Empty", StdMemberKind::Variant, std::nullopt, VariantShape::Unit, {}, std::nullopt, {}, std::nullopt},
      {"area", StdMemberKind::Method, ReceiverKind::Ref, std::nullopt, {"M"}, "N", {"M"}, "Area."},
      {"unit", StdMemberKind::AssociatedFunction, std::nullopt, std::nullopt, {}, "Shape<N>", {}, std::nullopt},
      {"grow", StdMemberKind::Method, ReceiverKind::RefMut, std::nullopt, {}, "()", {}, std::nullopt},
  };
  // Must stop the test on a mismatch, since the loop below uses one position for both lists.
  ASSERT_EQ(index.members().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const StdMember& got = index.members()[i];
    const Expected& want = expected[i];
    EXPECT_EQ(got.owner, "Shape");
    EXPECT_EQ(got.owner_generics, std::vector<std::string>{"N"});
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.kind, want.kind) << want.name;
    EXPECT_EQ(got.receiver, want.receiver) << want.name;
    EXPECT_EQ(got.shape, want.shape) << want.name;
    EXPECT_EQ(got.params, want.params) << want.name;
    EXPECT_EQ(got.ret, want.ret) << want.name;
    EXPECT_EQ(got.generics, want.generics) << want.name;
    EXPECT_EQ(got.documentation, want.documentation) << want.name;
    EXPECT_EQ(got.path, "shape.kezi");
    EXPECT_EQ(text.substr(got.name_range.start, got.name_range.length()), want.name);
    EXPECT_EQ(got.symbol, std_symbol_id("shape.kezi", "Shape", want.name));
    ASSERT_EQ(index.symbols().count(got.symbol), 1u);
    // The map leads from a symbol to the position in `members()`, so that list must not be
    // reordered after the build.
    EXPECT_EQ(index.symbols().at(got.symbol), i);
  }

  const Ty shape_i64 = Ty::named(NamedTy::make(DefId(9), "Shape", {Ty::i64()}));
  EXPECT_EQ(shown(index.members()[1].instantiate_with_owner_args(shape_i64, {Ty::i64()})), "fn() -> Shape<i64>");
  EXPECT_EQ(shown(index.members()[2].instantiate_with_owner_args(shape_i64, {Ty::i64()})), "Shape<i64>");
  // N is the owner's and becomes i64. M is the method's own and stays unknown, even though its
  // text appears among the parameters.
  EXPECT_EQ(shown(index.members()[3].instantiate_with_owner_args(shape_i64, {Ty::i64()})), "fn(?) -> i64");
  // A user type named like an owner of the library still gets no members.
  EXPECT_TRUE(index.members_for(shape_i64).empty());
}

TEST(StdLibraryIndex, SymbolIdsHashPathOwnerAndMember) {
  // Worked out by hand from the published offset basis and prime.
  EXPECT_EQ(std_symbol_id("option.kezi", "Option", "map"), 0x84c43cd8dab822a8ull);
  EXPECT_EQ(member(embedded(), "Option", "map").symbol, 0x84c43cd8dab822a8ull);
  EXPECT_EQ(std_symbol_id("x.kezi", "X", "len"), 0x494e7d993ea03b05ull);
  StdMemberParts parts;
  parts.owner = "X";
  parts.name = "len";
  parts.path = "x.kezi";
  const StdMember made = std_member(std::move(parts));
  EXPECT_EQ(made.symbol, 0x494e7d993ea03b05ull);
  // The path is part of the hash, so the same owner and member in another file is a different
  // symbol.
  EXPECT_NE(std_symbol_id("x.kezi", "X", "len"), std_symbol_id("y.kezi", "X", "len"));
}

TEST(StdLibraryIndex, BuildErrorsNameTheFaultyDeclaration) {
  const std::string broken = "pub fn f(\n";
  // The expected text comes from the parser itself, so rewording a parse error does not break this
  // test. The check that follows makes sure the list holds an error, otherwise the comparison
  // would prove little.
  const std::string broken_errors = syntax::debug_string(syntax::parse_source_file(broken).errors);
  ASSERT_TRUE(broken_errors.starts_with("[ParseError { message: "));

  const std::string twice = "pub struct X {}\nimpl X {\n    pub fn len(&self) -> i64 {}\n    pub fn len() {}\n}\n";
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
  };
  // A method and an associated function of one name collide, as the receiver is not part of the
  // hash. In the last case `x.kezi` would collide too, but the syntax error of the earlier
  // `f.kezi` is the one reported.
  const Case cases[] = {
      {{{"x.kezi", twice}}, "standard symbol hash collision between `X::len` and `X::len`"},
      // Distinct impls of one owner in one file collide all the same.
      {{{"x.kezi", "impl X {\n    pub fn len() {}\n}\nimpl X {\n    pub fn len() {}\n}\n"}},
       "standard symbol hash collision between `X::len` and `X::len`"},
      {{{"ok.kezi", "pub struct A {}\n"}, {"f.kezi", broken}, {"x.kezi", twice}},
       "standard declaration `f.kezi` has syntax errors: " + broken_errors},
  };
  for (const Case& c : cases) {
    const auto index = StdLibraryIndex::build(library_of(c.files));
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error(), c.error);
  }

  // The same member name in two files, or under two owners, is no collision.
  const StdLibraryIndex index = build_ok({
      {"x.kezi", "impl X {\n    pub fn len() {}\n}\nimpl Y {\n    pub fn len() {}\n}\n"},
      {"y.kezi", "impl X {\n    pub fn len() {}\n}\n"},
  });
  // The three are `X::len` and `Y::len` of `x.kezi`, and `X::len` of `y.kezi`.
  EXPECT_EQ(index.symbols().size(), 3u);
}

TEST(StdLibraryIndex, OwnerOfAnImplIsTheFirstPieceOfItsSelfType) {
  const StdLibraryIndex index = build_ok({{"o.kezi",
                                           "pub struct Pair<A, B> {}\n"
                                           "impl<A, B> Pair<A, B> {\n    pub fn first(self) -> A {}\n}\n"
                                           "impl Show for Pair<i64, i64> {\n    pub fn show(&self) -> String {}\n}\n"
                                           "impl Lonely {\n    pub fn alone() {}\n}\n"}});
  ASSERT_EQ(index.members().size(), 3u);
  EXPECT_EQ(index.members()[0].owner, "Pair");
  EXPECT_EQ(index.members()[0].owner_generics, (std::vector<std::string>{"A", "B"}));
  // The method of a trait impl belongs to the type after `for`, not to the trait, and is listed
  // beside the type's own methods.
  EXPECT_EQ(index.members()[1].owner, "Pair");
  // An impl is indexed even when its type is declared nowhere; its members then have an owner that
  // `type_named` does not find.
  EXPECT_EQ(index.members()[2].owner, "Lonely");
  EXPECT_TRUE(index.members()[2].owner_generics.empty());
  EXPECT_EQ(shown(index.members()[0].instantiate_with_owner_args(std::nullopt, {Ty::boolean(), Ty::i64()})),
            "fn() -> bool");
}

// A struct's fields are members of it, typed on the struct's arguments; the
// library's own types (those no built-in type stands for) are named types
// its texts resolve to, and their members are found on them.
TEST(StdLibraryIndex, StructFieldsAndTheLibrarysOwnTypes) {
  // `Slot` names `Holder` before its declaration, so the library's type names must be complete
  // before member texts are resolved. `len` is both a field and a method, and `Vec` is declared
  // here although a built-in type stands for it.
  const StdLibraryIndex index = build_ok({{"s.kezi",
                                           "pub struct Slot<T> {\n    /// What it holds.\n    value: T,\n"
                                           "    len: i64,\n    inner: Holder,\n}\n"
                                           "impl<T> Slot<T> {\n    pub fn len(&self) -> i64 {}\n"
                                           "    pub fn wrap() -> Slot<Holder> {}\n}\n"
                                           "pub struct Holder {\n    name: String,\n}\n"
                                           "pub struct Vec<T> {}\n"}});
  std::vector<std::string> listed;
  for (const StdMember& entry : index.members()) {
    // Prints the kind as its number: 0 is a method, 1 an associated function, 3 a field.
    // Renumbering the enum changes the list below.
    listed.push_back(entry.owner + " " + std::to_string(static_cast<int>(entry.kind)) + " " + entry.signature());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Slot 3 value: T", "Slot 3 len: i64", "Slot 3 inner: Holder",
                                              "Slot 0 fn len() -> i64", "Slot 1 fn wrap() -> Slot<Holder>",
                                              "Holder 3 name: String"}));
  // A field and a method of one name are two symbols, not a collision.
  EXPECT_NE(index.members()[1].symbol, index.members()[3].symbol);
  EXPECT_EQ(index.members()[0].documentation, "What it holds.");
  EXPECT_EQ(index.members()[0].receiver, std::nullopt);

  const std::optional<DefId> slot = index.type_def("Slot");
  const std::optional<DefId> holder = index.type_def("Holder");
  ASSERT_TRUE(slot && holder);
  EXPECT_NE(*slot, *holder);
  EXPECT_TRUE(is_std_type_def(*slot) && is_std_type_def(*holder));
  EXPECT_EQ(index.type_named("Slot")->def, slot);
  // A built-in type keeps its own kind of type; a name declared nowhere has none.
  EXPECT_EQ(index.type_def("Vec"), std::nullopt);
  EXPECT_EQ(index.type_named("Vec")->def, std::nullopt);
  EXPECT_EQ(index.type_def("Missing"), std::nullopt);
  EXPECT_FALSE(is_std_type_def(DefId(7)));

  const Ty slot_i64 = Ty::named(NamedTy::make(*slot, "Slot", {Ty::i64()}));
  EXPECT_EQ(std_owner(slot_i64), (StdOwner{"Slot", {Ty::i64()}}));
  EXPECT_EQ(std_owner(Ty::named(NamedTy::make(DefId(7), "Slot", {Ty::i64()}))), std::nullopt);
  // Three fields and two functions; the field of `Holder` is not among them.
  ASSERT_EQ(index.members_for(slot_i64).size(), 5u);
  EXPECT_EQ(shown(index.members()[0].instantiate_with_owner_args(slot_i64, {Ty::i64()})), "i64");
  const std::optional<Ty> inner = index.members()[2].instantiate_with_owner_args(slot_i64, {Ty::i64()});
  ASSERT_TRUE(inner && inner->is(TyKind::Named));
  // Compares the identity, as a printed name alone would not show that the text was resolved to
  // the library's own type.
  EXPECT_EQ(inner->named().def, *holder);
  EXPECT_EQ(shown(index.members()[4].instantiate_with_owner_args(std::nullopt, {})), "fn() -> Slot<Holder>");

  // The embedded library: what `Annotations::find` hands out has its fields.
  const StdLibraryIndex& library = embedded();
  EXPECT_EQ(shown(member(library, "Annotations", "find").instantiate_with_owner_args(std::nullopt, {})),
            "fn(String) -> Vec<AnnotationEntry>");
  const std::optional<DefId> entry = library.type_def("AnnotationEntry");
  ASSERT_TRUE(entry);
  const Ty entry_ty = Ty::named(NamedTy::make(*entry, "AnnotationEntry", {}));
  EXPECT_EQ(shown(member(library, "AnnotationEntry", "args").instantiate_with_owner_args(entry_ty, {})),
            "HashMap<String, ?>");
  EXPECT_EQ(shown(member(library, "AnnotationEntry", "target").instantiate_with_owner_args(entry_ty, {})),
            "AnnotationTarget");
  for (const char* name : {"String", "Option", "Result", "Vec", "HashMap", "Iter"}) {
    EXPECT_EQ(library.type_def(name), std::nullopt) << name;
  }
}

TEST(StdLibraryIndex, DirectoryLibraryIndexesLikeTheEmbeddedOne) {
  const auto library = resources::load_std_dir(test_support::source_dir() / "common/resources/std");
  ASSERT_TRUE(library.has_value()) << library.error().message;
  const auto index = StdLibraryIndex::build(*library);
  ASSERT_TRUE(index.has_value()) << index.error();
  ASSERT_EQ(index->members().size(), embedded().members().size());
  for (std::size_t i = 0; i < index->members().size(); ++i) {
    // Symbol ids hash the path, so equality at each position also proves that the directory loader
    // names the files as the embedded library does and lists them in the same order.
    EXPECT_EQ(index->members()[i].symbol, embedded().members()[i].symbol);
    EXPECT_EQ(index->members()[i].signature(), embedded().members()[i].signature());
  }
}

// Which members the embedded library gives each owner, and which functions
// it declares: a change to the library shows up here for review. With
// KEZ_UPDATE_GOLDEN=1 the file is rewritten from the index.
TEST(StdLibraryIndex, EmbeddedMembersSnapshot) {
  std::ostringstream out;
  const StdLibraryIndex& index = embedded();
  const auto members_of = [&](std::string_view owner) {
    for (const StdMember& entry : index.members()) {
      if (entry.owner != owner) continue;
      // Indexed by the enum's value, so the order must follow `StdMemberKind`. A new kind needs a
      // name here, or the lookup runs past the end of the array.
      static constexpr std::string_view kinds[] = {"method", "assoc", "variant", "field"};
      out << "  " << kinds[static_cast<int>(entry.kind)] << " " << entry.signature() << "\n";
    }
  };
  for (const StdType& type : index.types()) {
    out << (type.kind == ItemKind::Enum ? "enum " : "struct ") << type.name;
    if (!type.generics.empty()) {
      out << "<";
      for (std::size_t i = 0; i < type.generics.size(); ++i) out << (i ? ", " : "") << type.generics[i];
      out << ">";
    }
    out << " (" << type.path << ")\n";
    members_of(type.name);
  }
  // Owners with impls but no declared type would otherwise be missing from the listing. The set
  // lists each once and in sorted order, which keeps the output stable; its views point into the
  // index, which outlives them.
  std::set<std::string_view> undeclared_owners;
  for (const StdMember& entry : index.members()) {
    if (index.type_named(entry.owner) == nullptr) undeclared_owners.insert(entry.owner);
  }
  for (std::string_view owner : undeclared_owners) {
    out << "undeclared " << owner << "\n";
    members_of(owner);
  }
  for (const StdFunction& function : index.functions()) {
    out << function.signature() << " (" << function.path << ")\n";
  }

  const fs::path golden = test_support::source_dir() / "server/analysis/testdata/std_members.txt";
  const char* update = std::getenv("KEZ_UPDATE_GOLDEN");
  // Only the exact value `1` rewrites the file. The test then goes on to read it back and compare,
  // so an update that could not be written still fails.
  if (update != nullptr && std::string_view(update) == "1") {
    fs::create_directories(golden.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is opened for reading. Binary mode on both sides keeps line endings from being
    // translated, which would make the comparison depend on the platform.
    std::ofstream(golden, std::ios::binary) << out.str();
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in.good()) << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(out.str(), expected.str());
}

}  // namespace
}  // namespace kez::analysis
