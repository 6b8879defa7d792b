/*
 * Feeds small programs, written as text, through the front end and compares the resulting findings
 * with exact expected text. A table of sources drives check(), which builds the program, collects
 * declarations, resolves bodies and runs the structural pass, in that order; dump() then turns the
 * findings into lines. A second table skips the pipeline and hands hand-made diagnostics straight
 * to the renderer. The remaining tests cover what a table row expresses badly: very deep and very
 * wide inputs, diagnostics with and without a place, and the flag for unusual literals. Each test
 * builds its own program and resolved tree, so they share nothing but constant tables.
 */
#include "compiler/hir/check/structural_checks.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/core/large_stack.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/resolve_test_support.hpp"

namespace kez::check {
namespace {

using hir::testing::ModuleSource;

// Keeps the source texts beside the findings because a finding holds only a file id and a range;
// dump() needs the text to show what that range covers.
struct Checked {
  // The root is at index 0 and the module at position n of the list at n + 1, so a finding printed
  // as `@1:2` belongs to the first module. This must agree with the file ids build_program gives
  // out, or dump() cuts its quotes from the wrong text.
  std::vector<std::string> sources;  // by file id
  std::vector<hir::Diag> diagnostics;
};

// Runs the whole path on one root source and its modules. The program and the resolved tree are
// locals and end with the call, so what goes back is limited to the findings and the copied source
// texts.
Checked check(const std::string& root, const std::vector<ModuleSource>& modules = {}) {
  Checked out;
  // The root goes in before the modules because its file id is 0.
  out.sources.push_back(root);
  for (const ModuleSource& module : modules) out.sources.push_back(module.text);
  ast::Program program = hir::testing::build_program(root, modules);
  hir::ResolvedHir hir = hir::collect_declarations(program);
  // Resolution works on the tree that collection has just filled and needs its root_module, so
  // these two steps cannot trade places. The pass below reads the same tree and comes last.
  hir::resolve_module_bodies(hir, hir.root_module, program.items, program.body);
  out.diagnostics = collect_diags_resolved(program.items, program.body, hir);
  return out;
}

// One line per diagnostic: code, "file:line", the text at its range when it
// has one, and the message.
std::string dump(const Checked& checked) {
  // Findings are written in the order the pass returned them, without sorting, so the expected
  // texts also pin down that order.
  std::ostringstream out;
  for (const hir::Diag& d : checked.diagnostics) {
    out << static_cast<int>(d.structured.code);
    if (d.structured.file) out << " @" << *d.structured.file << ":" << d.line;
    const auto& range = d.structured.range;
    // An empty range is treated like a missing one, so no empty pair of backquotes is printed. The
    // file id is tested for presence before it is read, and against the number of sources before
    // it is used as an index.
    if (range && range->end != range->start && d.structured.file && *d.structured.file < checked.sources.size()) {
      // Offsets count bytes and the end is exclusive. In `fn f() {`, a newline, two spaces and
      // `Some();`, the first line takes bytes 0 to 8 with its newline, so `Some` has the range 11
      // to 15 and substr(11, 4) returns it.
      out << " `" << checked.sources[*d.structured.file].substr(range->start, range->end - range->start) << "`";
    }
    out << " " << d.message << "\n";
  }
  return out.str();
}

// One row of the table: the sources to check and the complete dump() text they must give. An empty
// expected text states that the program has no findings at all.
struct CheckCase {
  // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* root;
  // The first entry gets file id 1, the next 2, and so on; an empty list means the program is the
  // root alone.
  std::vector<ModuleSource> modules;
  const char* expected;
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of CheckCase.
// Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class Checks : public ::testing::TestWithParam<CheckCase> {};

// Compares the whole text at once, so an extra finding, a lost one, a changed word or a different
// order all fail the row.
TEST_P(Checks, DiagnosticsInOrder) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(dump(check(c.root, c.modules)), c.expected);
}

// Some rules that the rows fix together: shape findings come first, then the resolver's, those of
// bodies, bounds and adapters. Body findings of modules precede those of the root, while bounds
// and adapters start with the root. For one struct literal, unknown fields come before missing
// ones. A bad pattern is reported at the arm's body, so `Shape::Circle(a, b) => 1` quotes `1`; in
// `if let` and `while let` it is reported at the matched value.
const CheckCase kCheckCases[] = {
    {"clean_program_has_nothing",
     "enum Shape { Circle(i64), Dot }\nstruct P { x: i64 }\nfn f(s: Shape) -> i64 {\n"
     "  let p = P { x: 1 };\n  let c = Shape::Circle(2);\n  Some(1); Ok(1); Err(2); Shape::Dot;\n"
     "  match s { Shape::Circle(r) => r, Shape::Dot => 0 }\n}\n",
     {},
     ""},
    {"builtin_constructor_calls",
     "fn f() {\n  Some();\n  Some(1, 2);\n  None();\n  Ok(1, 2);\n  Err();\n}\n",
     {},
     "203 @0:2 `Some` `Some` takes exactly 1 argument\n"
     "203 @0:3 `Some` `Some` takes exactly 1 argument\n"
     "200 @0:4 `None` unit variant `Option::None` is not called with `()`\n"
     "203 @0:5 `Ok` `Ok` takes exactly 1 argument\n"
     "203 @0:6 `Err` `Err` takes exactly 1 argument\n"},
    {"variant_calls_and_literals",
     "enum Shape { Circle(i64), Dot, Rect { w: i64, h: i64 } }\nfn f() {\n  Shape::Circle(1, 2);\n  Shape::Dot();\n"
     "  Shape::Rect(1);\n  Shape::Circle { r: 1 };\n  Shape::Rect { w: 1, d: 2 };\n}\n",
     {},
     "203 @0:3 `Shape::Circle` variant `Shape::Circle` expects 1 argument(s), got 2\n"
     "200 @0:4 `Shape::Dot` unit variant `Shape::Dot` is not called with `()`\n"
     "200 @0:5 `Shape::Rect` struct variant `Shape::Rect` must be built with `{ .. }`\n"
     "200 @0:6 `Shape::Circle { r: 1 }` variant `Shape::Circle` is not a struct variant\n"
     "209 @0:7 `Shape::Rect { w: 1, d: 2 }` variant `Shape::Rect` has no field `d`\n"
     "209 @0:7 `Shape::Rect { w: 1, d: 2 }` variant `Shape::Rect` is missing field `h`\n"},
    {"structs_and_enums_are_not_functions",
     "enum Shape { Dot }\nstruct P { x: i64 }\nfn f() {\n  P(1);\n  Shape();\n  let made = P { x: 1 };\n}\n",
     {},
     "200 @0:4 `P` cannot call struct `P`\n"
     "200 @0:5 `Shape` cannot call enum `Shape`\n"},
    // A type's name where a value goes is its class table: `P.x` read nil.
    {"structs_and_enums_are_not_values",
     "enum Shape { Dot }\nstruct P { x: i64 }\nfn f() -> i64 {\n  let a = P;\n  let s: Shape = Shape;\n"
     "  let t = String;\n  let d = Shape::Dot;\n  let n = P::new;\n  P.x + P(1)\n}\nimpl P { fn new() -> P { P { x: 1 } } }\n",
     {},
     "200 @0:4 `P` struct `P` is not a value\n"
     "200 @0:5 `Shape` enum `Shape` is not a value\n"
     "200 @0:6 `String` struct `String` is not a value\n"
     "200 @0:9 `P` struct `P` is not a value\n"
     "200 @0:9 `P` cannot call struct `P`\n"},
    // A `use` brings a trait in for values too: as one, or as a callee, it
    // reached the code generator, which has no place for it.
    {"imported_traits_are_not_values",
     "use m::Fine;\nfn f() {\n  let a = Fine;\n  Fine(1);\n  Some(Fine);\n}\n",
     {{"m", "pub trait Fine {}\n"}},
     "200 @0:3 `Fine` trait `Fine` is not a value\n"
     "200 @0:4 `Fine` cannot call trait `Fine`\n"
     "200 @0:5 `Fine` trait `Fine` is not a value\n"},
    // A module, reached under another name, was called as the Lua table it is.
    {"modules_are_not_functions",
     "use m as area;\nfn f() {\n  area(1);\n}\n",
     {{"m", "pub fn g() {}\n"}},
     "200 @0:3 `area` cannot call module `area`\n"},
    // Nor is it a value to bind or pass: the program printed the table.
    {"modules_are_not_values",
     "use m as area;\nuse m;\nfn show(x: i64) {}\nfn f() {\n  let t = area;\n  show(m);\n  m::g();\n}\n",
     {{"m", "pub fn g() {}\n"}},
     "200 @0:5 `area` module `area` is not a value\n"
     "200 @0:6 `m` module `m` is not a value\n"},
    {"struct_literal_fields",
     "struct P { x: i64, y: i64 }\nfn f() {\n  P { x: 1, z: 2 };\n  P { x: 1, x: 2, y: 3 };\n}\n",
     {},
     "209 @0:3 `P { x: 1, z: 2 }` struct `P` has no field `z`\n"
     "209 @0:3 `P { x: 1, z: 2 }` struct `P` is missing field `y`\n"},
    // Anything else named like a struct built a bare table the program then
    // used as a function, an enum or a trait object.
    {"struct_literals_of_what_is_no_struct",
     "fn g() {}\nenum E { A }\ntrait T {}\nfn f() {\n  g { x: 1 };\n  E { x: 1 };\n  T { };\n  print { x: 1 };\n}\n",
     {},
     "200 @0:5 `g { x: 1 }` struct literal `g` does not name a struct or an enum variant\n"
     "200 @0:6 `E { x: 1 }` struct literal `E` does not name a struct or an enum variant\n"
     "200 @0:7 `T { }` struct literal `T` does not name a struct or an enum variant\n"
     "200 @0:8 `print { x: 1 }` struct literal `print` does not name a struct or an enum variant\n"},
    // The standard `Vec`, `String`, `HashMap` and `Iter` are declared as
    // structs only to carry their methods: a literal of one built a bare
    // table the program then failed on as the list or string it took it
    // for. A struct of the program's own under such a name is its own.
    {"struct_literals_of_standard_types",
     "fn f() {\n  Vec {};\n  String {};\n  HashMap { len: 1 };\n  Iter {};\n  m::Vec { n: 1 };\n}\n",
     {{"m", "pub struct Vec { pub n: i64 }\n"}},
     "200 @0:2 `Vec {}` struct literal `Vec` does not name a struct or an enum variant\n"
     "200 @0:3 `String {}` struct literal `String` does not name a struct or an enum variant\n"
     "200 @0:4 `HashMap { len: 1 }` struct literal `HashMap` does not name a struct or an enum variant\n"
     "200 @0:5 `Iter {}` struct literal `Iter` does not name a struct or an enum variant\n"},
    {"struct_of_the_programs_own_named_like_a_standard_type",
     "struct Vec { n: i64 }\nfn f() {\n  Vec { n: 1 };\n  Vec {};\n}\n",
     {},
     "209 @0:4 `Vec {}` struct `Vec` is missing field `n`\n"},
    {"repeated_struct_field_is_expected_once",
     "struct D {\n  a: i64,\n  a: i64,\n}\nfn f() { D { a: 1 }; }\n",
     {},
     "101 @0:3 `a` duplicate field `a` in struct `D`\n"},
    {"checks_inside_arguments_follow_the_call",
     "fn f() {\n  Some(Ok(1, 2), 3);\n}\n",
     {},
     "203 @0:2 `Some` `Some` takes exactly 1 argument\n"
     "203 @0:2 `Ok` `Ok` takes exactly 1 argument\n"},
    {"variant_patterns_at_the_arm_body",
     "enum Shape { Circle(i64), Dot, Rect { w: i64, h: i64 } }\nfn f(s: Shape) -> i64 {\n  match s {\n"
     "    Shape::Circle(a, b) => 1,\n    Shape::Dot(x) => 2,\n    Shape::Rect(q) => 3,\n"
     "    Shape::Dot { } => 4,\n    Shape::Rect { w, z } => 5,\n    _ => 6\n  }\n}\n",
     {},
     "203 @0:4 `1` variant `Shape::Circle` expects 1 element(s) in pattern, got 2\n"
     "200 @0:5 `2` unit variant `Shape::Dot` has no tuple payload\n"
     "200 @0:6 `3` struct variant `Shape::Rect` must be matched with `{ .. }`\n"
     "200 @0:7 `4` variant `Shape::Dot` is not a struct variant\n"
     "209 @0:8 `5` variant `Shape::Rect` has no field `z`\n"},
    {"builtin_patterns_and_nesting",
     "enum Shape { Circle(i64) }\nfn f(o: Option<Shape>) {\n  match o {\n    Some(a, b) => 1,\n    None(x) => 2,\n"
     "    Some(Shape::Circle(r, t)) => 3,\n    _ => 4\n  };\n  if let Some() = o {}\n  while let Ok(a, b) = o {}\n}\n",
     {},
     "203 @0:4 `1` `Some` pattern takes exactly 1 element\n"
     "200 @0:5 `2` unit variant `Option::None` has no tuple payload\n"
     "203 @0:6 `3` variant `Shape::Circle` expects 1 element(s) in pattern, got 2\n"
     "203 @0:9 `o` `Some` pattern takes exactly 1 element\n"
     "203 @0:10 `o` `Ok` pattern takes exactly 1 element\n"},
    {"struct_patterns_on_structs",
     "struct P { x: i64, y: i64 }\nfn f(p: P) -> i64 {\n  match p { P { x, q } => x }\n}\n",
     {},
     "209 @0:3 `x` struct `P` has no field `q`\n"},
    // Each of these reached the code generator as a variant it is not, and
    // stopped kezc with an internal error, or (`Some { a }`) matched None.
    {"patterns_that_name_no_variant",
     "struct P { x: i64 }\nenum Shape { Dot }\nfn h() -> i64 { 1 }\nextern \"lua\" { fn ex() -> i64; }\n"
     "fn f<T>(t: T, p: P, o: Option<i64>) -> i64 {\n"
     "  match p { P => 1 };\n  match p { P(a) => a };\n  match t { Shape => 1, Vec(v) => 2, _ => 3 };\n"
     "  match t { h() => 1, ex(e) => 2, h { x } => 3, _ => 4 };\n"
     "  match o { Some { a } => 1, None { } => 2, _ => 3 };\n"
     "  match t { Shape::Dot => 1, P { x } => x, _ => 2 }\n}\n",
     {},
     "200 @0:6 `1` pattern `P` does not name an enum variant\n"
     "200 @0:7 `a` pattern `P` does not name an enum variant\n"
     "200 @0:8 `1` pattern `Shape` does not name an enum variant\n"
     "200 @0:8 `2` pattern `Vec` does not name an enum variant\n"
     "200 @0:9 `1` pattern `h` does not name an enum variant\n"
     "200 @0:9 `2` pattern `ex` does not name an enum variant\n"
     "200 @0:9 `3` pattern `h` does not name a struct or an enum variant\n"
     "200 @0:10 `1` variant `Option::Some` is not a struct variant\n"
     "200 @0:10 `2` variant `Option::None` is not a struct variant\n"},
    {"resolver_diagnostics_rendered_after_shapes",
     "struct D { a: i64, a: i64 }\nfn f() {}\nfn f() {}\nenum E { A, A }\nfn g() {\n  zap;\n  E::B;\n  a::hidden();\n"
     "  let n = 1;\n  n = 2;\n}\n",
     {{"a", "fn hidden() {}\nfn twice() {}\nfn twice() {}\n"}},
     "101 @0:1 `a` duplicate field `a` in struct `D`\n"
     "101 @0:0 duplicate top-level definition `f`\n"
     "101 @0:0 duplicate variant `A` in enum `E`\n"
     "101 @1:0 duplicate definition `twice` in module `a`\n"
     "100 @0:6 `zap` cannot resolve name `zap`\n"
     "105 @0:7 `E::B` enum `E` has no variant `B`\n"
     "102 @0:8 `a::hidden` `hidden` is private to module `a`\n"
     "212 @0:10 `n` cannot assign to immutable binding `n`\n"},
    {"unknown_traits_in_bounds",
     "trait Shown {}\nfn g<T: Nope>() {}\nfn h<T: Display + Shown>() {}\nstruct W<T: Gone> { t: T }\n",
     {{"a", "fn k<U: Missing>() {}\n"}},
     "208 @0:2 `g` unknown trait `Nope` in bound `T: Nope`\n"
     "208 @0:0 unknown trait `Gone` in bound `T: Gone`\n"
     "208 @1:1 `k` unknown trait `Missing` in bound `U: Missing`\n"},
    {"lua_result_adapters",
     "extern \"lua-result\" {\n  fn a() -> Result<i64, String>;\n  fn b() -> Option<i64>;\n  fn c();\n"
     "  fn d(x: i64, ...) -> Result<i64, String>;\n  fn e(...) -> i64;\n}\nextern \"C\" { fn free() -> i64; }\n",
     {{"m", "extern \"lua-result\" {\n  fn inner();\n}\n"}},
     "213 @0:3 `b` `lua-result` adapter must return builtin `Result<T, E>`\n"
     "213 @0:4 `c` `lua-result` adapter must return builtin `Result<T, E>`\n"
     "213 @0:5 `d` `lua-result` adapters cannot be variadic\n"
     "213 @0:6 `e` `lua-result` adapters cannot be variadic\n"
     "213 @0:6 `e` `lua-result` adapter must return builtin `Result<T, E>`\n"
     "213 @1:2 `inner` `lua-result` adapter must return builtin `Result<T, E>`\n"},
    {"sections_in_their_order",
     "extern \"lua-result\" { fn x(); }\nfn b<T: Nope>() { Some(); }\nstruct S { a: i64, a: i64 }\nlet t = zap;\n",
     {},
     "101 @0:3 `a` duplicate field `a` in struct `S`\n"
     "100 @0:4 `zap` cannot resolve name `zap`\n"
     "203 @0:2 `Some` `Some` takes exactly 1 argument\n"
     "208 @0:2 `b` unknown trait `Nope` in bound `T: Nope`\n"
     "213 @0:1 `x` `lua-result` adapter must return builtin `Result<T, E>`\n"},
    // Members reached through a type were read as unknown types and let
    // the program build unchecked; functions are unknown as types.
    {"paths_that_name_no_type",
     "struct H {\n  v: Vec::len,\n  w: a::helper,\n}\nfn f(x: a::helper) -> helper { 1 }\n"
     "fn helper() -> i64 { 1 }\nenum K { Small, Large(i64) }\ntrait T { fn t(&self); }\n"
     "let k: K::Large = K::Small;\nlet v: Vec<T::t> = [];\nlet n: Option::None = None;\n"
     "impl a::helper {}\nimpl Vec::push {\n  fn g() {}\n}\nimpl K::Small {}\n",
     {{"a", "pub fn helper() {}\nfn own(x: Vec<a::helper>) {}\n"}},
     "100 @0:12 `a` cannot resolve name `a::helper`\n"
     "200 @0:13 `Vec` `Vec::push` is a method, not a type\n"
     "200 @0:16 `K` `K::Small` is a variant, not a type\n"
     "200 @0:2 `v` `Vec::len` is a method, not a type\n"
     "100 @0:3 `w` cannot resolve name `a::helper`\n"
     "100 @0:5 `x` cannot resolve name `a::helper`\n"
     "100 @0:5 `f` cannot resolve name `helper`\n"
     "200 @0:9 `k` `K::Large` is a variant, not a type\n"
     "200 @0:10 `v` `T::t` is a method, not a type\n"
     "200 @0:11 `n` `Option::None` is a variant, not a type\n"
     "100 @1:2 `x` cannot resolve name `a::helper`\n"},
    {"module_bodies_and_top_level_blocks_are_walked",
     "Some(1, 2);\n",
     {{"a", "fn f() { None(); }\nOk();\n"}},
     "200 @1:1 `None` unit variant `Option::None` is not called with `()`\n"
     "203 @1:2 `Ok` `Ok` takes exactly 1 argument\n"
     "203 @0:1 `Some` `Some` takes exactly 1 argument\n"},
};

// The row's name becomes the last part of the test name, as in
// `StructuralChecks/Checks.DiagnosticsInOrder/builtin_constructor_calls`, so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(StructuralChecks, Checks, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One resolver diagnostic, given as code and arguments, with the message and line its rendering
// must have.
struct RenderCase {
  const char* name;
  core::DiagnosticCode code;
  // A list of pairs and not a map, because order and repeats matter: one row passes `name` twice
  // and expects the first value to win.
  std::vector<std::pair<const char*, const char*>> arguments;
  const char* message;  // nullptr: not shown
  // Expected value of the `line` argument as a number. It is 0 when the argument is absent or is
  // not wholly an unsigned number, as with `12x` and `-3`. For rows whose message is null it is
  // not looked at.
  std::uint64_t line;
};
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

class Rendering : public ::testing::TestWithParam<RenderCase> {};

// Builds the diagnostic by hand, so wordings and odd arguments can be tested without finding a
// program that provokes them.
TEST_P(Rendering, MessageAndLine) {
  const RenderCase& c = GetParam();
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = c.code;
  // The result is assigned back on each round, so the arguments are added in the order of the row
  // and a repeated name is passed on both times.
  for (const auto& [name, value] : c.arguments) diagnostic = std::move(diagnostic).with_argument(name, value);
  // An empty program is enough here, since names and owners in the messages come from the
  // arguments. It also has no module `a::b`, so the row with that owner cannot be placed in a
  // module file.
  hir::ResolvedHir hir = hir::collect_declarations(hir::testing::build_program("", {}, false));
  std::optional<hir::Diag> rendered = render_resolver_diagnostic(diagnostic, hir);
  if (!c.message) {
    // The message after the macro is evaluated only when the check fails, that is when `rendered`
    // holds a value, so reading through it is valid here.
    EXPECT_FALSE(rendered) << rendered->message;
    return;
  }
  // Ends the test when nothing was rendered; the lines below read through the optional.
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->message, c.message);
  EXPECT_EQ(rendered->line, c.line);
  EXPECT_EQ(rendered->structured.code, c.code);
  // The diagnostic was built without a file, so this checks that the renderer fills in the root's
  // id. An empty optional does not compare equal to 0.
  EXPECT_EQ(rendered->structured.file, 0u);
}

using Code = core::DiagnosticCode;
// The arguments choose the wording as well as fill it. For a duplicate, kind `variant` gives the
// enum form, an empty owner the top-level form, and any other owner the module form; a missing
// owner is not an empty one and reads `<unknown>`. The `not_a_type` row joins `name` and `what`:
// `Vec::len` and `a method` become "`Vec::len` is a method, not a type". Rows with a null message
// stand for codes that must render to nothing.
const RenderCase kRenderCases[] = {
    {"unresolved", Code::NameUnresolved, {{"name", "a::b"}, {"line", "12"}}, "cannot resolve name `a::b`", 12},
    {"missing_argument_reads_unknown", Code::NameUnresolved, {}, "cannot resolve name `<unknown>`", 0},
    {"line_that_is_not_a_number", Code::NameUnresolved, {{"name", "x"}, {"line", "12x"}}, "cannot resolve name `x`", 0},
    {"negative_line", Code::NameUnresolved, {{"name", "x"}, {"line", "-3"}}, "cannot resolve name `x`", 0},
    {"first_of_repeated_arguments", Code::NameUnresolved, {{"name", "first"}, {"name", "second"}},
     "cannot resolve name `first`", 0},
    {"duplicate_variant", Code::NameDuplicateDefinition, {{"name", "A"}, {"owner", "E"}, {"kind", "variant"}},
     "duplicate variant `A` in enum `E`", 0},
    {"duplicate_top_level", Code::NameDuplicateDefinition, {{"name", "f"}, {"owner", ""}},
     "duplicate top-level definition `f`", 0},
    {"duplicate_in_module", Code::NameDuplicateDefinition, {{"name", "f"}, {"owner", "a::b"}},
     "duplicate definition `f` in module `a::b`", 0},
    {"duplicate_without_owner", Code::NameDuplicateDefinition, {{"name", "f"}},
     "duplicate definition `f` in module `<unknown>`", 0},
    {"private", Code::NamePrivateAccess, {{"name", "h"}, {"owner", "crate root"}, {"line", "3"}},
     "`h` is private to crate root", 3},
    {"unknown_variant", Code::NameUnknownMember, {{"owner", "E"}, {"member", "X"}, {"kind", "enum"}},
     "enum `E` has no variant `X`", 0},
    {"unknown_member", Code::NameUnknownMember, {{"owner", "a"}, {"member", "X"}, {"kind", "module"}},
     "`a` has no member `X`", 0},
    {"immutable", Code::TypeImmutableAssignment, {{"name", "p"}, {"line", "7"}},
     "cannot assign to immutable binding `p`", 7},
    {"not_a_type", Code::TypeMismatch, {{"name", "Vec::len"}, {"kind", "not a type"}, {"what", "a method"}, {"line", "4"}},
     "`Vec::len` is a method, not a type", 4},
    {"ambiguous_import_not_shown", Code::NameAmbiguousImport, {{"name", "x"}}, nullptr, 0},
    {"module_not_found_not_shown", Code::NameModuleNotFound, {{"name", "x"}}, nullptr, 0},
    {"language_item_not_shown", Code::HostBuiltinInvalid, {{"path", "x"}}, nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(StructuralChecks, Rendering, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the rows above, which carry no file: a diagnostic that already has a place
// must come out with that place unchanged.
TEST(StructuralChecks, RenderingKeepsFileAndRange) {
  hir::ResolvedHir hir = hir::collect_declarations(hir::testing::build_program("", {}, false));
  core::StructuredDiagnostic diagnostic;
  diagnostic.code = Code::NameUnresolved;
  // Differs from 0 on purpose, so that a kept id can be told from the root's id filled in for a
  // diagnostic without a file.
  diagnostic.file = 3;
  diagnostic.range = core::TextRange::at(10, 4);
  diagnostic = std::move(diagnostic).with_argument("name", "x").with_argument("line", "2");
  std::optional<hir::Diag> rendered = render_resolver_diagnostic(diagnostic, hir);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->structured.file, 3u);
  EXPECT_EQ(rendered->structured.range, core::TextRange::at(10, 4));
  // The numeric line of the result does not replace the argument: `line` must still be there as
  // the text `2`. The pointer is tested before it is read.
  const std::string* line = rendered->structured.argument("line");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(*line, "2");
  // The structured part yields the same sentence by itself, so a consumer that has only this part
  // shows the same words.
  EXPECT_EQ(rendered->structured.message(), "cannot resolve name `x`");
}

// Here the module's name is the only clue to the place: the owner `a` in the diagnostic has to
// lead the renderer to file 1 through the resolved tree.
TEST(StructuralChecks, UnplacedModuleDuplicateRendersInItsModuleFile) {
  // Straight from collection, before body resolution has placed anything.
  ast::Program program = hir::testing::build_program("", {{"a", "fn g() {}\nfn g() {}\n"}});
  hir::ResolvedHir hir = hir::collect_declarations(program);
  ASSERT_EQ(hir.diagnostics.size(), 1u);
  // Checks the premise of the test. If collection already set the file, the 1 expected below would
  // prove only that it was kept, not that it was found.
  ASSERT_FALSE(hir.diagnostics[0].file);
  std::optional<hir::Diag> rendered = render_resolver_diagnostic(hir.diagnostics[0], hir);
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->message, "duplicate definition `g` in module `a`");
  EXPECT_EQ(rendered->structured.file, 1u);
  // Only the file can be worked out from the owner; the line stays unknown and is therefore 0.
  EXPECT_EQ(rendered->line, 0u);
}

// Operator, method-call and field chains, each ending in a finding that is
// only reached through the whole chain.
TEST(StructuralChecks, DeepChainsOnTheLargeStack) {
  // The text to repeat and how often, one pair for each kind of chain.
  struct Shape {
    const char* repeat;
    int depth;
  };
  // The pass runs before typing, so `.x` and `.max(a)` on an integer add no findings of their own
  // and all three chains can expect the same single line.
  for (const Shape& shape : {Shape{"+a", 200000}, Shape{".max(a)", 100000}, Shape{".x", 100000}}) {
    std::string source = "fn f(a: i64) -> i64 {\n  a";
    for (int i = 0; i < shape.depth; ++i) source += shape.repeat;
    source += " + Some(1, 2)\n}\n";
    // The whole check runs inside the call, not just the pass: building, resolving and also
    // destroying the deeply nested program happen in check(), and each may recurse as deep as the
    // tree. Only the finished string leaves the large stack.
    std::string found = core::run_with_large_stack([&] { return dump(check(source)); });
    EXPECT_EQ(found, "203 @0:2 `Some` `Some` takes exactly 1 argument\n") << shape.repeat;
  }
}

// Wide structs and struct variants, each written in full but for one field
// and with one name they lack: the findings stay exact, and checking a
// literal or pattern looks its names up instead of scanning every field for
// each (that scan made a literal of 30,000 fields take seconds).
TEST(StructuralChecks, WideStructsAndVariants) {
  // With a scan per field, one literal would cost about 30,000 times 15,000, or 450 million, name
  // comparisons. The test sets no time limit, so such a cost would show as a slow run and not as a
  // failure.
  const int width = 30000;
  std::string fields;
  std::string values;
  for (int i = 0; i < width; ++i) {
    fields += "f" + std::to_string(i) + ": i64, ";
    // Leaves out one declared field, f29998 of f0 to f29999. It lies near the end, so the search
    // for missing fields has to get through almost the whole list to report it.
    if (i != width - 2) values += "f" + std::to_string(i) + ": 0, ";
  }
  const std::string source = "struct S { " + fields + "f7: i64 }\nenum E { V { " + fields +
                             "} }\nfn f(s: S, e: E) {\n  S { " + values + "zz: 0 };\n  E::V { " + values +
                             "zy: 0 };\n  match s { S { f5, zx } => 1 };\n  match e { E::V { zw, f6 } => 1 };\n}\n";
  std::vector<std::string> found;
  for (const hir::Diag& d : check(source).diagnostics) {
    // Formats by hand instead of calling dump(), which would quote the full range and so repeat a
    // literal of 30,000 fields in the output.
    found.push_back(std::to_string(static_cast<int>(d.structured.code)) + " " + std::to_string(d.line) + " " +
                    d.message);
  }
  // The literals give one unknown and one missing field each. The patterns name just two fields
  // and are reported for the unknown one alone, since a pattern need not list every field here.
  // The doubled `f7` causes no further finding at the literal that writes it once.
  const std::vector<std::string> expected = {
      "101 1 duplicate field `f7` in struct `S`",
      "209 4 struct `S` has no field `zz`",
      "209 4 struct `S` is missing field `f29998`",
      "209 5 variant `E::V` has no field `zy`",
      "209 5 variant `E::V` is missing field `f29998`",
      "209 6 struct `S` has no field `zx`",
      "209 7 variant `E::V` has no field `zw`",
  };
  EXPECT_EQ(found, expected);
}

// The driver runs the generator's exact literal check only when this walk
// met a literal that is not plain: one it missed would reach the generator
// unchecked. Each case hides one such literal in a different place.
TEST(StructuralChecks, SeesEveryUnusualLiteral) {
  // A literal counts as unusual when it fails the plain tests, which does not make it wrong:
  // `0xFF` is not made of decimal digits alone, and the run of nines in the function tail is
  // longer than 18 digits. The rows expecting false guard the other direction, so a walk that
  // always reported something unusual would fail.
  struct Case {
    // Shown only in a failure message, so spaces are fine here, unlike in the names of the
    // parameterized tables.
    const char* name;
    const char* root;
    std::vector<ModuleSource> modules;
    bool unusual;
  } cases[] = {
      {"plain everywhere", "fn f(a: i64) -> i64 { let s = \"a\\tb\"; match a { 1 => 2, _ => a + 3 } }\nf(4);\n", {},
       false},
      {"top-level block", "let x = 0xFF;\n", {}, true},
      {"function tail", "fn f() -> i64 { 99999999999999999999 }\n", {}, true},
      {"call argument", "fn f(a: i64) -> i64 { a }\nf(1_000);\n", {}, true},
      {"method argument", "fn f(v: Vec<String>) { v.push(\"\\q\"); }\n", {}, true},
      {"closure body", "let g = |x: i64| x + 1_1;\n", {}, true},
      {"match pattern", "fn f(a: i64) -> i64 { match a { 0x1 => 1, _ => 2 } }\n", {}, true},
      {"match guard", "fn f(a: i64) -> i64 { match a { n if n > 0x7 => 1, _ => 2 } }\n", {}, true},
      {"if let pattern", "fn f(a: Option<String>) { if let Some(\"\\x41\") = a { } }\n", {}, true},
      {"while let value", "fn f() { while let Some(x) = Some(1_0) { break; } }\n", {}, true},
      {"impl method", "struct S {}\nimpl S { fn m(self) -> i64 { 0x2 } }\n", {}, true},
      {"trait default method", "trait T { fn m(self) -> String { \"\\u{41}\" } }\n", {}, true},
      {"module file", "fn main() {}\n", {{"inner", "pub fn f() -> i64 { 1_2 }\n"}}, true},
      {"plain float", "let x = 1.5 * 2.0;\n", {}, false},
      {"float exponent", "let x = 1.5 * 2e;\n", {}, true},
      {"float pattern", "fn f(a: f64) -> i64 { match a { .5.3 => 1, _ => 2 } }\n", {}, true},
  };
  for (const Case& c : cases) {
    // check() calls the overload without the flag, so its steps are written out again here. They
    // must keep the same order.
    ast::Program program = hir::testing::build_program(c.root, c.modules);
    hir::ResolvedHir hir = hir::collect_declarations(program);
    hir::resolve_module_bodies(hir, hir.root_module, program.items, program.body);
    // Starts as the opposite of the expected value, so the call has to write the flag in both
    // directions. For `plain everywhere` it starts true and must become false; code that only ever
    // set it to true would fail there.
    bool unusual = !c.unusual;
    // The returned findings are dropped on purpose; this test is about the flag alone.
    collect_diags_resolved(program.items, program.body, hir, unusual);
    EXPECT_EQ(unusual, c.unusual) << c.name;
  }
}

}  // namespace
}  // namespace kez::check
