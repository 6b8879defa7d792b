// Type resolution as a table of small programs: which target every named
// type of a signature gets, in particular where primitive and builtin names
// give way to visible definitions; traits in bounds; and the order in which
// the body walkers reach types written inside bodies.
#include "compiler/hir/types.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/core/large_stack.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/resolve_test_support.hpp"

namespace kez::hir {
namespace {

using testing::build_program;
using testing::dump_diagnostics;
using testing::ModuleSource;

// "Name=Target<args>" for named types; other forms in their own spelling.
void dump_type(const ResolvedHir& hir, const ast::Type& type, std::ostream& out) {
  // The alternatives are tried in turn and composite types recurse, so a named type nested in the
  // written one shows its own target. `Vec<i32>` gives `Vec=Builtin(Vec)<i32=Primitive(integer)>`,
  // one string that pins both lookups.
  if (const auto* named = std::get_if<ast::Type::Named>(&type)) {
    out << named->name << "=";
    // The target is looked up by the id of this written occurrence, not by its name. `(none)` is
    // kept apart from a recorded `Unresolved`, so a type the resolver skipped cannot pass for one
    // it tried and failed on.
    auto found = hir.type_targets.find(named->id);
    if (found == hir.type_targets.end()) {
      out << "(none)";
    } else if (found->second.tag == TypeTarget::Tag::Def) {
      // A definition is shown with its module's path, which tells same-named types apart: `S`
      // declared in module `a` prints `Def(S@a)`, while one in the root, whose path is empty,
      // prints `Def(S@)`.
      const DefData& def = hir.def(found->second.def);
      out << "Def(" << def.name << "@" << hir.module(def.module).path.to_string() << ")";
    } else {
      out << found->second;
    }
    // Arguments are dumped whatever the target was, because they get targets of their own even
    // when the outer name fails, as in `Outer=Unresolved<Inner=Unresolved, ...>`.
    if (!named->args.empty()) {
      out << "<";
      for (std::size_t i = 0; i < named->args.size(); ++i) {
        if (i) out << ", ";
        dump_type(hir, named->args[i], out);
      }
      out << ">";
    }
  } else if (const auto* ref = std::get_if<ast::Type::Ref>(&type)) {
    // The sigil comes before the dump of the inner type, so `&str=Builtin(String)` in an expected
    // string reads as a reference around the named type `str`.
    out << (ref->is_mut ? "&mut " : "&");
    dump_type(hir, *ref->inner, out);
  } else if (const auto* fn = std::get_if<ast::Type::Fn>(&type)) {
    out << "fn(";
    for (std::size_t i = 0; i < fn->params.size(); ++i) {
      if (i) out << ", ";
      dump_type(hir, fn->params[i], out);
    }
    out << ") -> ";
    dump_type(hir, *fn->ret, out);
  } else if (const auto* tuple = std::get_if<ast::Type::Tuple>(&type)) {
    out << "(";
    for (std::size_t i = 0; i < tuple->elements.size(); ++i) {
      if (i) out << ", ";
      dump_type(hir, tuple->elements[i], out);
    }
    out << ")";
  } else if (std::holds_alternative<ast::Type::Unit>(type)) {
    out << "()";
  } else {
    out << "!";
  }
}

// Looks through the top-level items only and returns a reference into `program`, which must
// therefore outlive the result. A miss records a failure without ending the test; the static
// declaration gives the reference something valid to bind to in that case.
const ast::FnDecl& function_named(const ast::Program& program, std::string_view name) {
  for (const ast::Item& item : program.items) {
    if (const auto* fn = std::get_if<ast::FnDecl>(&item); fn && fn->name == name) return *fn;
  }
  ADD_FAILURE() << "no function " << name;
  static const ast::FnDecl none;
  return none;
}

// One row of a table, filled by position. A row that leaves out `diagnostics` expects no report at
// all, and one that sets `with_std` has to spell out `diagnostics` first, as the row without a
// standard library does with `"", false`.
struct TypeCase {
  const char* name;
  std::string root;  // declares `fn f(x: TYPE)` and whatever the case needs
  std::vector<ModuleSource> modules;
  std::string expected;
  std::string diagnostics = "";
  bool with_std = true;
};

// Resolves the first parameter type of the root function `f` in the root.
void run_type_cases(const std::vector<TypeCase>& cases) {
  // Each row gets a freshly built program and its own `hir`, so neither targets nor reports carry
  // over from one row to the next.
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ast::Program program = build_program(c.root, c.modules, c.with_std);
    ResolvedHir hir = collect_declarations(program);
    // Collecting may leave reports of its own; dropping them here makes the comparison below cover
    // only what `resolve_type` adds.
    hir.diagnostics.clear();
    const ast::FnDecl& f = function_named(program, "f");
    // A fatal assertion returns from this helper, so a row whose `f` is missing or takes no
    // parameter also ends the rows after it. Without it, `params[0]` would be read from an empty
    // list.
    ASSERT_FALSE(f.params.empty());
    // The import table is empty and there are no outer parameters, so a bare name can only come
    // from the generics of `f`, the definitions visible in the root or the builtin names.
    resolve_type(hir, hir.root_module, {}, generic_names({}, f.generics), f.params[0].ty);
    std::ostringstream out;
    dump_type(hir, f.params[0].ty, out);
    EXPECT_EQ(out.str(), c.expected);
    EXPECT_EQ(dump_diagnostics(hir), c.diagnostics);
  }
}

// Only a type or a generic parameter takes a primitive's name away: `struct i32` wins over the
// integer, but `fn i64` leaves `i64` an integer. A struct `f64` inside module `a` does not affect
// the bare name in the root, which stays `Primitive(float)`. The qualified `a::i32` is looked up
// in `a` alone and fails with code 100 instead of falling back to the primitive.
TEST(ResolveType, PrimitiveNamesGiveWayToVisibleDefinitions) {
  run_type_cases({
      {"integer names", "fn f(x: i32) {}", {}, "i32=Primitive(integer)"},
      {"unsigned size", "fn f(x: usize) {}", {}, "usize=Primitive(integer)"},
      {"float", "fn f(x: f32) {}", {}, "f32=Primitive(float)"},
      {"bool", "fn f(x: bool) {}", {}, "bool=Primitive(bool)"},
      {"struct named like a primitive wins", "struct i32 {}\nfn f(x: i32) {}", {}, "i32=Def(i32@)"},
      {"a module's struct shadows from the root too", "fn f(x: f64) {}", {{"a", "pub struct f64 {}\n"}},
       "f64=Primitive(float)"},
      {"a function named like a primitive is no type", "fn i64() {}\nfn f(x: i64) {}", {},
       "i64=Primitive(integer)"},
      {"a generic named like a primitive", "fn f<bool>(x: bool) {}", {}, "bool=Generic(0:0)"},
      {"qualified primitive name is not a primitive", "fn f(x: a::i32) {}", {{"a", ""}}, "a::i32=Unresolved",
       "100 name=a::i32\n"},
      {"box is transparent", "fn f<T>(x: Box<T>) {}", {}, "Box=Primitive(box)<T=Generic(0:0)>"},
      {"str is the builtin String", "fn f(x: &str) {}", {}, "&str=Builtin(String)"},
      {"a struct named str wins", "struct str {}\nfn f(x: str) {}", {}, "str=Def(str@)"},
  });
}

// `Option` and `Vec` yield the same `Builtin` targets with and without the standard library, while
// a standard struct that has no builtin name stays a plain definition in `__kez_builtin`. A path
// that ends at a variant or method is recorded as `Unresolved` and reported with code 200, since
// the name was found but is no type. Such a failure in an argument leaves the outer type intact:
// `Vec<T::m>` still resolves `Vec`.
TEST(ResolveType, BuiltinAndStandardTypes) {
  run_type_cases({
      {"standard Vec with its argument", "fn f(x: Vec<i32>) {}", {}, "Vec=Builtin(Vec)<i32=Primitive(integer)>"},
      {"Option through its language item", "fn f(x: Option<String>) {}", {},
       "Option=Builtin(Option)<String=Builtin(String)>"},
      {"Result through its language item", "fn f(x: Result<i64, String>) {}", {},
       "Result=Builtin(Result)<i64=Primitive(integer), String=Builtin(String)>"},
      {"nested map", "fn f(x: HashMap<String, Vec<(i64, bool)>>) {}", {},
       "HashMap=Builtin(HashMap)<String=Builtin(String), Vec=Builtin(Vec)<(i64=Primitive(integer), "
       "bool=Primitive(bool))>>"},
      {"iterator", "fn f(x: Iter<u8>) {}", {}, "Iter=Builtin(Iter)<u8=Primitive(integer)>"},
      {"standard struct without a builtin name", "fn f(x: AnnotationTarget) {}", {},
       "AnnotationTarget=Def(AnnotationTarget@__kez_builtin)"},
      {"user Option shadows the standard one", "enum Option { A }\nfn f(x: Option) {}", {}, "Option=Def(Option@)"},
      {"user Vec shadows the standard one", "struct Vec {}\nfn f(x: Vec<i64>) {}", {},
       "Vec=Def(Vec@)<i64=Primitive(integer)>"},
      {"builtin names without a standard library", "fn f(x: Option<Vec<String>>) {}", {},
       "Option=Builtin(Option)<Vec=Builtin(Vec)<String=Builtin(String)>>", "", false},
      {"user types in a module", "fn f(x: a::S) {}", {{"a", "pub struct S {}\n"}}, "a::S=Def(S@a)"},
      // Members reached through a path are values, however they are written.
      {"a path through an enum names a variant, no type", "enum E { V }\nfn f(x: E::V) {}", {}, "E::V=Unresolved",
       "200 name=E::V kind=not a type what=a variant\n"},
      {"a path through a type names a method", "fn f(x: Vec::len) {}", {}, "Vec::len=Unresolved",
       "200 name=Vec::len kind=not a type what=a method\n"},
      {"a trait's method as a type argument", "trait T { fn m(); }\nfn f(x: Vec<T::m>) {}", {},
       "Vec=Builtin(Vec)<T::m=Unresolved>", "200 name=T::m kind=not a type what=a method\n"},
  });
}

// Generic parameters are consulted for one-segment names only, so with `<T>` in scope `T` is
// `Generic(0:0)` while `m::T` is the struct in `m`. `Self` and `_` have targets of their own and
// report nothing. Reports come out innermost first: for `Outer<Inner, i64, Other>` the order is
// Inner, Other, Outer.
TEST(ResolveType, GenericsSelfInferAndFailures) {
  run_type_cases({
      {"generic shadows a type", "struct T {}\nfn f<T>(x: T) {}", {}, "T=Generic(0:0)"},
      {"qualified name never consults generics", "fn f<T>(x: m::T) {}", {{"m", "pub struct T {}\n"}},
       "m::T=Def(T@m)"},
      {"Self", "fn f(x: Self) {}", {}, "Self=Self"},
      {"placeholder", "fn f(x: Vec<_>) {}", {}, "Vec=Builtin(Vec)<_=Infer>"},
      {"unknown name", "fn f(x: Missing) {}", {}, "Missing=Unresolved", "100 name=Missing\n"},
      {"arguments are reported before their type", "fn f(x: Outer<Inner, i64, Other>) {}", {},
       "Outer=Unresolved<Inner=Unresolved, i64=Primitive(integer), Other=Unresolved>",
       "100 name=Inner\n100 name=Other\n100 name=Outer\n"},
      {"function types in order", "fn f(x: fn(A, &mut B) -> C) {}", {},
       "fn(A=Unresolved, &mut B=Unresolved) -> C=Unresolved", "100 name=A\n100 name=B\n100 name=C\n"},
      {"trait as a type", "trait Tr {}\nfn f(x: Tr) {}", {}, "Tr=Def(Tr@)"},
  });
}

TEST(ResolveType, ImportsAndGenericScopes) {
  ast::Program program = build_program("struct S {}\nfn f<T>(x: Alias, y: T, z: Vec, w: a::Alias) {}", {{"a", ""}});
  ResolvedHir hir = collect_declarations(program);
  const ast::FnDecl& f = function_named(program, "f");
  ImportTable imports;
  // No item is called `Alias`, so a definition found under that name can only have come through
  // this table. The key is the bare name, which is why `a::Alias` below stays unresolved in the
  // empty module `a`.
  imports.emplace("Alias", ResolvedTarget::def(hir.modules[0].types.at("S")));
  imports.emplace("Vec", ResolvedTarget::builtin_id(core::BuiltinId::Vec));
  // The impl's own parameter named like the item's: the item's wins.
  ast::GenericParam outer;
  outer.name = "T";
  // The 77 is unlike the id 0:0 that the item's own `T` carries, so the checks on the merged scope
  // show which of the two declarations was kept.
  outer.id = ast::GenericParamId{0, 77};
  GenericScope generics = generic_names({outer}, f.generics);
  EXPECT_EQ(generics.at("T"), (ast::GenericParamId{0, 0}));
  std::ostringstream out;
  for (const ast::Param& param : f.params) {
    resolve_type(hir, hir.root_module, imports, generics, param.ty);
    dump_type(hir, param.ty, out);
    out << "; ";
  }
  // An imported Builtin target falls through to the name itself.
  EXPECT_EQ(out.str(), "Alias=Def(S@); T=Generic(0:0); Vec=Builtin(Vec); a::Alias=Unresolved; ");
  EXPECT_EQ(dump_diagnostics(hir), "100 name=a::Alias\n");

  // With no parameter of the item to override it, the outer `T` stays visible. This rules out a
  // merge that simply drops the outer list.
  GenericScope only_outer = generic_names({outer}, {});
  EXPECT_EQ(only_outer.at("T"), (ast::GenericParamId{0, 77}));
}

TEST(ResolveTraitRefs, BoundsResolveToTraitsOrNothing) {
  ast::Program program = build_program(
      "trait Greet {}\nstruct S {}\nfn f<T: Display + Greet + S + Nope + a::Tr, U: Iterator>(x: T) {}",
      {{"a", "pub trait Tr {}\n"}});
  ResolvedHir hir = collect_declarations(program);
  const ast::FnDecl& f = function_named(program, "f");
  // One call covers the bounds of both `T` and `U`; the results are read back below through the id
  // of each bound.
  resolve_trait_refs(hir, hir.root_module, {}, f.generics);
  std::vector<std::string> found;
  for (const ast::GenericParam& param : f.generics) {
    for (const ast::TraitRef& bound : param.bounds) {
      auto target = hir.trait_ref_targets.find(bound.id);
      std::ostringstream line;
      line << bound.path << "=";
      // A bound that names no trait gets no entry at all, unlike a failed type, which is recorded
      // as `Unresolved`. The struct `S` and the undeclared `Nope` therefore both print `none`.
      if (target == hir.trait_ref_targets.end()) {
        line << "none";
      } else if (target->second.tag == TraitTarget::Tag::Def) {
        line << hir.def(target->second.def).name;
      } else {
        line << target->second;
      }
      found.push_back(line.str());
    }
  }
  EXPECT_EQ(found, (std::vector<std::string>{"Display=BuiltinTrait(Display)", "Greet=Greet", "S=none", "Nope=none",
                                             "a::Tr=Tr", "Iterator=BuiltinTrait(Iterator)"}));
  // The two bounds that failed leave no report behind either, so a caller learns of them only from
  // the missing entries.
  EXPECT_TRUE(hir.diagnostics.empty()) << dump_diagnostics(hir);

  // A user trait named like a builtin one wins; an import is seen first.
  ast::Program shadowing = build_program("trait Display {}\ntrait Mine {}\nfn f<T: Display + Alias>(x: T) {}");
  ResolvedHir second = collect_declarations(shadowing);
  const ast::FnDecl& g = function_named(shadowing, "f");
  ImportTable imports;
  // `Alias` is declared nowhere in this program, so its bound can reach `Mine` only through the
  // import.
  imports.emplace("Alias", ResolvedTarget::def(second.modules[0].types.at("Mine")));
  resolve_trait_refs(second, second.root_module, imports, g.generics);
  EXPECT_EQ(second.trait_ref_targets.at(g.generics[0].bounds[0].id),
            TraitTarget::of_def(second.modules[0].types.at("Display")));
  EXPECT_EQ(second.trait_ref_targets.at(g.generics[0].bounds[1].id),
            TraitTarget::of_def(second.modules[0].types.at("Mine")));
}

// Every construct that can hold a written type, each with a distinct
// unresolved name in written order: the reports must come out in that order.
TEST(ResolveBlockTypes, WalksBodiesInWrittenOrder) {
  // The values and patterns use names such as `o`, `h` and `P` that are declared nowhere either.
  // The expected text lists only U1 to U22, so the walk must report names in type position and
  // stay silent about the rest.
  ast::Program program = build_program(R"(
fn f() {
  let a: U1 = o.m::<U2>(|x: U3| -> U4 { x });
  while let P(y) = h(|z: U5| z) { let b: U6 = 1; }
  for i in v { let c: U7 = [|q: U8| q]; }
  match q { P(r) if (|w: U9| w)(1) => { let d: U10 = 1; } _ => {} }
  if c { let e: U11 = 1; } else if d { let f: U12 = 1; } else { let g: U13 = 1; }
  if let P(k) = (|k: U14| k) { let h: U15 = 1; } else { let i: U16 = 1; }
  while true { loop { let j: U17 = #{ 1: |s: U18| s }; } }
  x = S { field: |t: U19| t };
  return { let l: U20 = 1; -(|u: U21| u)(1)? };
  |last: U22| last
}
)",
                                       {}, false);
  ResolvedHir hir = collect_declarations(program);
  // Neither imports, generics nor a cache are passed, so each of the 22 names takes the plain
  // lookup and fails there.
  resolve_block_types(hir, hir.root_module, {}, {}, function_named(program, "f").body);
  std::ostringstream expected;
  // The numbers follow the source text, which makes a swapped visit visible as a swapped line. In
  // the first statement the annotation U1 comes before the method's type argument U2, then the
  // closure's parameter U3 and its return type U4.
  for (int i = 1; i <= 22; ++i) expected << "100 name=U" << i << "\n";
  EXPECT_EQ(dump_diagnostics(hir), expected.str());
}

TEST(ResolveBlockTypes, DeepOperatorChainDoesNotExhaustTheStack) {
  // The text holds 200001 additions, with the only written type in the last operand. The single
  // report for `Deep` shows that the walk got through the whole chain and still found the type.
  std::string text = "fn f() { let x = 1";
  for (int i = 0; i < 200000; ++i) text += " + 1";
  text += " + (|a: Deep| a)(1); }";
  // Stamping file ids recurses, so the tree is built on the large stack; the
  // walk itself runs on this thread's ordinary stack.
  ast::Program program = core::run_with_large_stack([&] { return build_program(text, {}, false); });
  ResolvedHir hir = collect_declarations(program);
  resolve_block_types(hir, hir.root_module, {}, {}, function_named(program, "f").body);
  EXPECT_EQ(dump_diagnostics(hir), "100 name=Deep\n");
}

TEST(Unresolved, PlacedAtTheExpressionWhenGiven) {
  ResolvedHir hir;
  // The numbers differ by role so that they can be followed into the report: 3 is expected as the
  // file, 40 and 5 as the text range, and 7 as the `line` argument, which is passed as text.
  ast::Expr expr(ast::ExprKind{ast::ExprKind::Path{{"x"}}}, ast::ExprId{3, 1}, token::SourceRange{40, 5, 7, 3});
  unresolved(hir, &expr, "x");
  unresolved(hir, nullptr, "T");
  // Fatal because both entries are indexed below.
  ASSERT_EQ(hir.diagnostics.size(), 2u);
  const core::StructuredDiagnostic& placed = hir.diagnostics[0];
  EXPECT_EQ(placed.code, core::DiagnosticCode::NameUnresolved);
  EXPECT_EQ(placed.file, 3u);
  EXPECT_EQ(placed.range, core::TextRange::at(40, 5));
  EXPECT_EQ(placed.arguments,
            (std::vector<core::DiagnosticArgument>{{"name", "x"}, {"line", "7"}}));
  const core::StructuredDiagnostic& bare = hir.diagnostics[1];
  // Without an expression the report has no file, no range and no `line` argument, only the name.
  EXPECT_FALSE(bare.file);
  EXPECT_FALSE(bare.range);
  EXPECT_EQ(bare.arguments, (std::vector<core::DiagnosticArgument>{{"name", "T"}}));
}

}  // namespace
}  // namespace kez::hir
