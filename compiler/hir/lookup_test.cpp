// Name lookup over collected programs: the fallback from a module to the
// root, the standard declarations and the constructor language items;
// paths through modules, types and members; privacy barriers.
#include <gtest/gtest.h>

#include "compiler/hir/collect.hpp"
#include "compiler/hir/resolve_test_support.hpp"

namespace kez::hir {
namespace {

using testing::build_program;
using testing::describe;
using testing::module_at;
using testing::ModuleSource;

// One row: a program, the module a lookup starts from, what is looked up, and the answer as
// describe writes it. That text is the kind, the name, "@" and the path of the declaring module,
// so "Function f@a" is declared in module a, while "Function f@" with nothing after the sign is
// declared in the root. A lookup that finds nothing reads "none".
struct LookupCase {
  const char* name;
  std::string root;
  std::vector<ModuleSource> modules;
  std::string from;  // module path, "" for the root
  Namespace ns;
  std::string path;  // "::"-joined segments
  std::string expected;
};

// Collects a new program for each row, so no row sees the declarations of another. A path of one
// segment goes through both resolve_path and resolve_in_module, which must agree; longer paths
// test resolve_path alone.
void run_lookup_cases(const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedHir hir = collect_declarations(build_program(c.root, c.modules));
    ModuleId from = module_at(hir, c.from);
    // An empty path becomes a list of no segments, so that resolve_path is tested with nothing to
    // look up, whatever split_path makes of an empty string.
    std::vector<std::string> segments = c.path.empty() ? std::vector<std::string>{} : split_path(c.path);
    EXPECT_EQ(describe(hir, hir.resolve_path(from, c.ns, segments)), c.expected);
    // The size check also keeps segments[0] valid for the row with the empty path.
    if (segments.size() == 1) {
      EXPECT_EQ(describe(hir, hir.resolve_in_module(from, c.ns, segments[0])), c.expected);
    }
  }
}

// The rows fix the search order for a single name: the module itself, then the root, then the
// standard declarations. Siblings are not searched, so from a the name g, public in b, gives
// "none", while helper in the root is found. Standard names come last, which lets a root function
// called Some or None hide the variant of that name.
TEST(ResolveInModule, FallbackOrderAndShadowing) {
  const std::vector<ModuleSource> two = {{"a", "fn local() {}\n"}, {"b", "pub fn g() {}\n"}};
  // None and Some arrive by different ways. The unit variant stands in the value table of the
  // standard module, while tuple constructors such as Some and Err have no entry there and are
  // found as language items. In the extern row ids count from 0, so nine earlier functions hold 0
  // to 8 and print gets 9; a change in the number of standard extern functions changes this
  // expected text.
  run_lookup_cases({
      {"root function seen from a child", "fn helper() {}\n", two, "a", Namespace::Value, "helper",
       "Function helper@"},
      {"sibling function needs a path", "", two, "a", Namespace::Value, "g", "none"},
      {"own module first", "fn local() {}\n", two, "a", Namespace::Value, "local", "Function local@a"},
      {"standard struct as a value", "", {}, "", Namespace::Value, "Vec", "Struct Vec@__kez_builtin"},
      {"standard enum as a type", "", two, "b", Namespace::Type, "Option", "Enum Option@__kez_builtin"},
      {"unit variant through the module table", "", {}, "", Namespace::Value, "None",
       "Variant None@__kez_builtin"},
      {"tuple constructor through the language items", "", two, "a", Namespace::Value, "Some",
       "Variant Some@__kez_builtin"},
      {"Ok and Err as well", "", {}, "", Namespace::Value, "Err", "Variant Err@__kez_builtin"},
      {"root function shadows Some", "fn Some() {}\n", two, "a", Namespace::Value, "Some", "Function Some@"},
      {"root function shadows None", "fn None() {}\n", {}, "", Namespace::Value, "None", "Function None@"},
      {"module function shadows the root", "fn f() {}\n", {{"a", "fn f() {}\n"}}, "a", Namespace::Value, "f",
       "Function f@a"},
      {"constructors are not types", "", {}, "", Namespace::Type, "Some", "none"},
      {"methods have no module-level name", "", {}, "", Namespace::Value, "unwrap", "none"},
      {"child module", "", two, "", Namespace::Module, "a", "module a"},
      {"root's child from a sibling", "", two, "a", Namespace::Module, "b", "module b"},
      {"the standard module is a child of the root", "", {}, "", Namespace::Module, "__kez_builtin",
       "module __kez_builtin"},
      {"extern function answers its extern id", "extern \"lua\" { fn print(); }\n", {}, "", Namespace::Value,
       "print", "Extern(9)"},  // after the nine of fmt
      {"unknown name", "", {}, "", Namespace::Value, "nothing", "none"},
      {"empty path", "", {}, "", Namespace::Value, "", "none"},
  });
}

// The constructor fallback does not apply when the lookup starts in the standard module itself.
// Some therefore gives "none" there, while None is still found in the module's own table.
TEST(ResolveInModule, InsideTheStandardModuleNoConstructorFallback) {
  ResolvedHir hir = collect_declarations(build_program(""));
  ModuleId builtin = *hir.builtin_module();
  EXPECT_EQ(describe(hir, hir.resolve_in_module(builtin, Namespace::Value, "Some")), "none");
  EXPECT_EQ(describe(hir, hir.resolve_in_module(builtin, Namespace::Value, "None")), "Variant None@__kez_builtin");
}

// The false argument leaves the standard declarations out, so whatever is found comes from the
// program. None is reached from a because a unit variant has a name of its own in the root; the
// tuple variant Some of the same enum has none, and without the language items nothing supplies
// it.
TEST(ResolveInModule, WithoutStandardDeclarations) {
  ResolvedHir hir = collect_declarations(build_program("enum Option { Some(i64), None }\n", {{"a", ""}}, false));
  ModuleId a = module_at(hir, "a");
  EXPECT_EQ(describe(hir, hir.resolve_in_module(a, Namespace::Value, "None")), "Variant None@");
  EXPECT_EQ(describe(hir, hir.resolve_in_module(a, Namespace::Value, "Some")), "none");
  EXPECT_EQ(describe(hir, hir.resolve_in_module(a, Namespace::Value, "Vec")), "none");
}

TEST(ResolvePath, ModulesTypesAndMembers) {
  // The path a::b::C exists twice, below the root and below x, so only the module after "@" in the
  // answer shows which one was taken.
  const std::vector<ModuleSource> nested = {{"a", ""},
                                            {"a::b", "pub struct C {}\n"},
                                            {"x", ""},
                                            {"x::a", ""},
                                            {"x::a::b", "pub struct C {}\n"}};
  // The head of a path is tried as a child of the current module, then as a child of the root,
  // then as a type. From x, the head a means x::a; from a::b, which has no child a, it means the
  // root's. The last segment falls back like a single name, so a::top finds the root's top. After
  // a type exactly one member may follow: E::V resolves, E::V::x does not.
  run_lookup_cases({
      {"current module's child wins over the root's", "", nested, "x", Namespace::Type, "a::b::C",
       "Struct C@x::a::b"},
      {"root's child from elsewhere", "", nested, "a::b", Namespace::Type, "a::b::C", "Struct C@a::b"},
      {"function of a sibling", "", {{"a", "pub fn f() {}\n"}, {"b", ""}}, "b", Namespace::Value, "a::f",
       "Function f@a"},
      {"last segment falls back like one name", "fn top() {}\n", {{"a", ""}}, "", Namespace::Value, "a::top",
       "Function top@"},
      {"enum variant", "", {}, "", Namespace::Value, "Option::Some", "Variant Some@__kez_builtin"},
      {"method of a standard type", "", {}, "", Namespace::Value, "Vec::new", "Method new@__kez_builtin"},
      {"language item method", "", {}, "", Namespace::Value, "Option::map", "Method map@__kez_builtin"},
      {"trait method", "trait T { fn m(&self); }\n", {}, "", Namespace::Value, "T::m", "TraitMethod m@"},
      {"module, type and member", "", {{"a", "pub enum E { V(i64) }\n"}}, "", Namespace::Value, "a::E::V",
       "Variant V@a"},
      {"a definition takes one member only", "enum E { V }\n", {}, "", Namespace::Value, "E::V::x", "none"},
      {"unknown member", "enum E { V }\n", {}, "", Namespace::Value, "E::W", "none"},
      {"unknown head", "", {}, "", Namespace::Value, "nowhere::f", "none"},
      {"function at the head is not a type", "fn f() {}\n", {}, "", Namespace::Value, "f::x", "none"},
      {"child module shadows a type at the head", "struct a {}\nimpl a { fn f() {} }\n", {{"a", "pub fn f() {}\n"}},
       "", Namespace::Value, "a::f", "Function f@a"},
      {"type head when no module has the name", "struct a {}\nimpl a { fn f() {} }\n", {}, "", Namespace::Value,
       "a::f", "Method f@"},
      {"module namespace at the end", "", {{"a", ""}, {"a::b", ""}}, "", Namespace::Module, "a::b", "module a::b"},
      {"type in a middle segment", "", {{"a", "pub struct S {}\nimpl S { pub fn new() {} }\n"}}, "",
       Namespace::Value, "a::S::new", "Method new@a"},
      {"missing item of a module", "", {{"a", ""}}, "", Namespace::Value, "a::missing", "none"},
  });
}

// `use` looks into the module a path leads to before that module's
// fallbacks: a name the module declares in any namespace wins over one it
// only sees through the root or the standard declarations.
TEST(ResolveImport, TheModulesOwnItemBeforeItsFallbacks) {
  // Has no starting module and no namespace, because every row is resolved from the root by the
  // overload that searches the namespaces itself.
  struct Case {
    const char* name;
    std::string root;
    std::vector<ModuleSource> modules;
    std::string path;
    std::string expected;
  };
  // A trait is a type and a constructor is a value, so trying each namespace together with its
  // fallbacks would find the standard None before the trait None of module a. The module's own
  // names in every namespace must be tried before any fallback. Among its own names a value comes
  // first: with both a function b and a child module b, a::b is the function.
  const Case cases[] = {
      {"own trait before the standard unit variant", "", {{"a", "pub trait None {}\n"}}, "a::None",
       "Trait None@a"},
      {"own trait before a standard constructor", "", {{"a", "pub trait Ok {}\n"}}, "a::Ok", "Trait Ok@a"},
      {"own trait before a root function", "fn Shape() {}\n", {{"a", "pub trait Shape {}\n"}}, "a::Shape",
       "Trait Shape@a"},
      {"own child module before a root function", "fn c() {}\n", {{"a", ""}, {"a::c", ""}}, "a::c", "module a::c"},
      {"own value before own type and module", "", {{"a", "pub fn b() {}\n"}, {"a::b", ""}}, "a::b",
       "Function b@a"},
      {"deeper module", "", {{"a", ""}, {"a::b", "pub trait Err {}\n"}}, "a::b::Err", "Trait Err@a::b"},
      {"nothing of its own: the root", "fn top() {}\n", {{"a", ""}}, "a::top", "Function top@"},
      {"nothing of its own: the standard declarations", "", {{"a", ""}}, "a::None", "Variant None@__kez_builtin"},
      {"a member of a type", "", {}, "Option::Some", "Variant Some@__kez_builtin"},
      {"missing everywhere", "", {{"a", ""}}, "a::nowhere", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedHir hir = collect_declarations(build_program(c.root, c.modules));
    EXPECT_EQ(describe(hir, hir.resolve_import(hir.root_module, split_path(c.path))), c.expected);
  }
  // One namespace, as an impl names its type: the module's own trait.
  ResolvedHir hir = collect_declarations(build_program("", {{"a", "pub trait Option {}\n"}}));
  // With the namespace given, import and ordinary path lookup agree here, since both look at the
  // module's own types before falling back to the standard Option.
  EXPECT_EQ(describe(hir, hir.resolve_import(hir.root_module, Namespace::Type, split_path("a::Option"))),
            "Trait Option@a");
  EXPECT_EQ(describe(hir, hir.resolve_path(hir.root_module, Namespace::Type, split_path("a::Option"))),
            "Trait Option@a");
}

// The expected text is the name of the item that blocks access, " / " and the description of the
// module owning it, or "accessible" when nothing blocks.
struct BarrierCase {
  const char* name;
  std::vector<ModuleSource> modules;
  std::string from;
  std::string target;  // a definition path from the root, or "mod:" and a module path
  std::string expected;
};

TEST(PrivateBarrier, DefinitionsAndModules) {
  // Discovery makes every module public; the hidden one is hung in by hand.
  const std::vector<ModuleSource> tree = {{"a", "fn helper() {}\npub fn open() {}\n"}, {"a::b", ""}, {"c", ""}};
  // A private item is open to its own module and to modules nested in it, so helper is visible
  // from a and a::b but not from c. The path down to the target is checked as well: f is public,
  // yet from c the private module hidden stops it, and hidden is what gets reported, with a as its
  // owner. The same holds one level deeper for g.
  const BarrierCase cases[] = {
      {"private function from the root", tree, "", "a::helper", "helper / module `a`"},
      {"private function from a sibling", tree, "c", "a::helper", "helper / module `a`"},
      {"private function from inside its module", tree, "a", "a::helper", "accessible"},
      {"private function from a nested module", tree, "a::b", "a::helper", "accessible"},
      {"public function of a discovered module", tree, "c", "a::open", "accessible"},
      {"public function behind a hidden module", tree, "c", "a::hidden::f", "hidden / module `a`"},
      {"hidden module seen from its parent", tree, "a", "a::hidden::f", "accessible"},
      {"hidden module seen from a sibling of it", tree, "a::b", "a::hidden::f", "accessible"},
      {"first blocking module on the way down", tree, "", "a::hidden::deep::g", "hidden / module `a`"},
      {"module target", tree, "c", "mod:a::hidden", "hidden / module `a`"},
      {"module target from inside", tree, "a::hidden::deep", "mod:a::hidden", "accessible"},
      {"discovered module", tree, "c", "mod:a::b", "accessible"},
  };
  for (const BarrierCase& c : cases) {
    SCOPED_TRACE(c.name);
    ast::Program program = build_program("", c.modules);
    // The final false makes the module private. Both modules must be hung in before the
    // declarations are collected, and hidden before deep, whose parent path names it.
    testing::hang_module(program, "a", "hidden", "pub fn f() {}\n", 4, false);
    testing::hang_module(program, "a::hidden", "deep", "pub fn g() {}\n", 5);
    ResolvedHir hir = collect_declarations(program);
    ResolvedTarget target;
    // The prefix "mod:" is four characters long, so substr(4) leaves "a::hidden" for module_at.
    if (c.target.rfind("mod:", 0) == 0) {
      target = ResolvedTarget::module(module_at(hir, c.target.substr(4)));
    } else {
      // Path lookup does not enforce privacy: it finds a::helper from the root although the
      // function is private there. The barrier is a separate question, asked below from the module
      // of the row.
      auto found = hir.resolve_path(ModuleId{0}, Namespace::Value, split_path(c.target));
      // Ends the whole test on a path that does not resolve, before the result is dereferenced.
      ASSERT_TRUE(found) << c.target;
      target = *found;
    }
    auto barrier = hir.private_barrier(module_at(hir, c.from), target);
    EXPECT_EQ(barrier ? barrier->name + " / " + barrier->owner : "accessible", c.expected);
  }
}

TEST(PrivateBarrier, TargetsWithoutVisibility) {
  ResolvedHir hir = collect_declarations(build_program("fn private_root() {}\n", {{"a", ""}}));
  ModuleId a = module_at(hir, "a");
  // Locals, builtin ids, extern functions and the error target never meet a barrier, so a caller
  // can pass on what a lookup returned without sorting out these kinds first.
  for (ResolvedTarget target : {ResolvedTarget::local(LocalId{0}), ResolvedTarget::builtin_id(core::BuiltinId::Some),
                                ResolvedTarget::extern_fn(ExternId{0}), ResolvedTarget::error()}) {
    EXPECT_FALSE(hir.private_barrier(a, target)) << target;
  }
  // Everything is nested inside the root, so its private items and the
  // (private) standard declarations pass from anywhere.
  auto root_fn = hir.resolve_in_module(a, Namespace::Value, "private_root");
  ASSERT_TRUE(root_fn);
  EXPECT_FALSE(hir.private_barrier(a, *root_fn));
  auto standard = hir.resolve_in_module(a, Namespace::Type, "AnnotationTarget");
  ASSERT_TRUE(standard);
  EXPECT_FALSE(hir.private_barrier(a, *standard));
  EXPECT_FALSE(hir.private_barrier(a, ResolvedTarget::module(*hir.builtin_module())));
  // These are the words a barrier uses for its owner, as in "helper / module `a`" above; the root
  // is described without a path.
  EXPECT_EQ(hir.describe_module(hir.root_module), "crate root");
  EXPECT_EQ(hir.describe_module(a), "module `a`");
}

}  // namespace
}  // namespace kez::hir
