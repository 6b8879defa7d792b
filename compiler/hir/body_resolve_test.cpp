/*
 * Runs body resolution on small source texts and compares text dumps of the outcome with expected
 * strings. The table tests build a program, collect its declarations, resolve its bodies and then
 * render locals, uses and diagnostics in order, so a wrong order fails just as a wrong target
 * does. Local numbers in the dumps start at the first local outside the builtin module, which
 * keeps the expected strings free of how many locals the standard declarations bind. Further tests
 * look at binding sites, imports and broken invariants directly, and the last suite resolves very
 * deep chains on a large stack.
 */
#include "compiler/hir/body_resolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/large_stack.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/resolve_test_support.hpp"

namespace kez::hir {
namespace {

using testing::ModuleSource;

// Keeps the texts beside the tree and the hir, because a diagnostic carries just a file id and a
// range and the dump has to cut the reported text out of its source.
struct Resolved {
  std::vector<std::string> sources;  // by file id
  ast::Program program;
  ResolvedHir hir;
};

Resolved resolve(const std::string& root, const std::vector<ModuleSource>& modules = {}) {
  Resolved out;
  // The root takes position 0 and the modules follow in the given order. These positions must
  // agree with the file ids in the built program, or dumps would quote the wrong file: the first
  // module's diagnostics print as `@1:`.
  out.sources.push_back(root);
  for (const ModuleSource& module : modules) out.sources.push_back(module.text);
  out.program = testing::build_program(root, modules);
  // Collection has to come first, since resolution fills in the same hir and looks up names among
  // the declarations found there.
  out.hir = collect_declarations(out.program);
  resolve_module_bodies(out.hir, out.hir.root_module, out.program.items, out.program.body);
  return out;
}

// Gives the id of the first local that is not the builtin module's, by counting the builtin ones.
// The count can serve as an id because those locals come first in the table, which
// StandardParametersTakeTheFirstLocals checks. Without a builtin module the result is 0.
std::uint32_t first_user_local(const ResolvedHir& hir) {
  auto builtin = hir.builtin_module();
  std::uint32_t count = 0;
  for (const LocalData& local : hir.locals) {
    if (builtin && local.module == *builtin) ++count;
  }
  return count;
}

// "name#id" per user local, "mut" marked, locals renumbered from the first
// one the program's own code binds.
std::string dump_locals(const ResolvedHir& hir) {
  std::ostringstream out;
  std::uint32_t first = first_user_local(hir);
  // Starting at `first` leaves the standard declarations out. If they bound 10 locals, a user
  // local with id 11 named x would print as `x#1`; a program without locals of its own gives an
  // empty string.
  for (std::size_t i = first; i < hir.locals.size(); ++i) {
    const LocalData& local = hir.locals[i];
    if (i != first) out << " ";
    // Mutability is shown by a bare `m` after the number, so a mutable `it` in second place prints
    // as `it#1m`.
    out << local.name << "#" << (local.id.value - first) << (local.is_mutable ? "m" : "");
  }
  return out.str();
}

// Locals print with the same renumbering as dump_locals, so `x=L1` in a use refers to `x#1` there.
// Definitions print as kind and plain name without their path, as in `Variant A`; the rest is left
// to the shared helper.
std::string describe_target(const ResolvedHir& hir, const ResolvedTarget& target) {
  switch (target.tag) {
    case ResolvedTarget::Tag::Local: return "L" + std::to_string(target.id - first_user_local(hir));
    case ResolvedTarget::Tag::Def: {
      const DefData& def = hir.def(target.as_def());
      return testing::kind_name(def.kind) + " " + def.name;
    }
    default: return testing::describe(hir, target);
  }
}

// Every path expression, struct literal and pattern path of the program's
// own files, in written order, as "text=target".
class UseCollector {
 public:
  // The hir is held by reference and must outlive the collector. Output builds up in one stream,
  // so a collector serves a single program.
  explicit UseCollector(const ResolvedHir& hir) : hir_(hir) {}

  // Items are walked before the top-level block, wherever the statements stand in the file. For
  // `let t = 1; fn f() -> i64 { t } let u = t + f();` the use inside f is therefore listed first.
  std::string collect(const ast::Program& program) {
    items(program.items);
    block(program.body);
    return out_.str();
  }

 private:
  void note(const std::string& text, const ResolvedTarget* target) {
    if (!first_) out_ << " ";
    first_ = false;
    out_ << text << "=" << (target ? describe_target(hir_, *target) : std::string("<none>"));
  }
  void note_expr(const std::string& text, ast::ExprId id) {
    auto found = hir_.expr_targets.find(id);
    note(text, found == hir_.expr_targets.end() ? nullptr : &found->second);
  }
  void note_pattern(const std::string& text, ast::PatternId id) {
    auto found = hir_.pattern_targets.find(id);
    note(text, found == hir_.pattern_targets.end() ? nullptr : &found->second);
  }
  // The separator goes in front of each segment but the first, recognised by the text still being
  // empty: `a`, `b` gives `a::b`.
  static std::string joined(std::span<const std::string> segments) {
    std::string text;
    for (const std::string& segment : segments) text += (text.empty() ? "" : "::") + segment;
    return text;
  }

  // Goes through the items that can hold code: functions, impl methods, trait methods and modules.
  // Other items, such as structs and enums, have no uses to list and fall through.
  void items(const std::vector<ast::Item>& list) {
    for (const ast::Item& item : list) {
      if (auto* fn = std::get_if<ast::Item::Fn>(&item)) block(fn->body);
      if (auto* impl = std::get_if<ast::Item::Impl>(&item)) {
        for (const ast::FnDecl& method : impl->methods) block(method.body);
      }
      if (auto* trait = std::get_if<ast::Item::Trait>(&item)) {
        for (const ast::TraitMethod& method : trait->methods) {
          // A trait method may be a bare signature, so its body is optional.
          if (method.body) block(*method.body);
        }
      }
      if (auto* module = std::get_if<ast::Item::Module>(&item)) {
        // The installed standard declarations sit in a module of this name. Walking them would put
        // their uses into the dump of each test program.
        if (module->name == kBuiltinModuleName) continue;
        items(module->items);
        block(module->body);
      }
    }
  }

  // Follows the statements in order and takes the tail last. Type annotations are not noted, so a
  // wrong type in a let shows up in the diagnostics dump and not here.
  void block(const ast::Block& b) {
    for (const ast::Stmt& stmt : b.stmts) {
      if (auto* let = std::get_if<ast::Stmt::Let>(&stmt)) expr(let->init);
      if (auto* e = std::get_if<ast::Stmt::Expr>(&stmt)) expr(e->expr);
      // Return and break values are optional, so `return;` adds nothing.
      if (auto* r = std::get_if<ast::Stmt::Return>(&stmt); r && r->value) expr(*r->value);
      if (auto* r = std::get_if<ast::Stmt::Break>(&stmt); r && r->value) expr(*r->value);
      if (auto* w = std::get_if<ast::Stmt::While>(&stmt)) {
        expr(w->cond);
        block(w->body);
      }
      if (auto* f = std::get_if<ast::Stmt::For>(&stmt)) {
        expr(*f->iterable);
        block(f->body);
      }
      if (auto* w = std::get_if<ast::Stmt::WhileLet>(&stmt)) {
        // The pattern comes before the value, as it is written: `while let Some(x) = it.next()`
        // lists `Some`, then `it`, then the uses in the body.
        pattern(*w->pattern);
        expr(w->value);
        block(w->body);
      }
    }
    if (b.tail) expr(*b.tail);
  }

  // Notes the paths a pattern refers to, outer before inner. A name that the pattern binds gives
  // no entry of its own: for `Some(n) => n` the dump has `Some` from the pattern and `n` from the
  // arm's body.
  void pattern(const ast::Pattern& p) {
    if (auto* path = std::get_if<ast::Pattern::Path>(&p)) note_pattern(joined(path->segments), path->id);
    if (auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&p)) {
      note_pattern(joined(tuple->path), tuple->id);
      for (const ast::Pattern& element : tuple->elements) pattern(element);
    }
    if (auto* record = std::get_if<ast::Pattern::Struct>(&p)) {
      note_pattern(joined(record->path), record->id);
      // The first half of a field pair is the field's name, which is not a path and is left out.
      for (const auto& field : record->fields) pattern(field.second);
    }
  }

  // An `else if` holds a further if expression, so a chain is followed by going back through expr.
  void else_branch(const ast::ElseBranch& branch) {
    if (auto* b = std::get_if<ast::ElseBranch::Block>(&branch)) block(b->block);
    if (auto* i = std::get_if<ast::ElseBranch::If>(&branch)) expr(i->expr);
  }

  void expr(const ast::Expr& e) {
    using K = ast::ExprKind;
    // The branch is chosen at compile time for each alternative. The chain has no final else, so a
    // kind that is not named here, and anything nested in it, adds nothing to the dump without a
    // build error; a new expression kind with children needs its own branch.
    std::visit(
        [&](const auto& kind) {
          using T = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<T, K::Path>) {
            note_expr(joined(kind.segments), e.id);
          } else if constexpr (std::is_same_v<T, K::StructLit>) {
            // The braces keep a literal `P { x: 1 }` apart from a path expression `P`. The type is
            // noted before the field values, so `Nope { x: y }` gives `Nope{}=Error y=Error`.
            note_expr(joined(kind.path) + "{}", e.id);
            for (const auto& field : kind.fields) expr(field.second);
          } else if constexpr (std::is_same_v<T, K::VecLit>) {
            for (const ast::Expr& element : kind.elements) expr(element);
          } else if constexpr (std::is_same_v<T, K::MapLit>) {
            for (const auto& entry : kind.entries) {
              expr(entry.first);
              expr(entry.second);
            }
          } else if constexpr (std::is_same_v<T, K::Closure>) {
            // A closure body is either a block or a single expression, so one of these two lines
            // applies. Parameters are bindings and show up in dump_locals instead.
            if (auto* b = std::get_if<ast::ClosureBody::Block>(&kind.body)) block(*b->block);
            if (auto* x = std::get_if<ast::ClosureBody::Expr>(&kind.body)) expr(*x->expr);
          } else if constexpr (std::is_same_v<T, K::Unary>) {
            expr(*kind.operand);
          } else if constexpr (std::is_same_v<T, K::Binary>) {
            expr(*kind.lhs);
            expr(*kind.rhs);
          } else if constexpr (std::is_same_v<T, K::Loop>) {
            block(*kind.body);
          } else if constexpr (std::is_same_v<T, K::Call>) {
            expr(*kind.callee);
            for (const ast::Expr& arg : kind.args) expr(arg);
          } else if constexpr (std::is_same_v<T, K::MethodCall>) {
            // The method's name gets no entry, just the receiver and then the arguments:
            // `v.iter()` lists `v` alone.
            expr(*kind.receiver);
            for (const ast::Expr& arg : kind.args) expr(arg);
          } else if constexpr (std::is_same_v<T, K::Field>) {
            // Likewise the field name is dropped, so `self.n` appears as a use of `self`.
            expr(*kind.base);
          } else if constexpr (std::is_same_v<T, K::Try>) {
            expr(*kind.inner);
          } else if constexpr (std::is_same_v<T, K::Match>) {
            expr(*kind.scrutinee);
            for (const ast::MatchArm& arm : kind.arms) {
              // An arm can have several patterns. They are listed first, then the guard, then the
              // body, which is also how they stand in the source.
              for (const ast::Pattern& p : arm.patterns) pattern(p);
              if (arm.guard) expr(*arm.guard);
              expr(arm.body);
            }
          } else if constexpr (std::is_same_v<T, K::Range>) {
            expr(*kind.lo);
            expr(*kind.hi);
          } else if constexpr (std::is_same_v<T, K::Index>) {
            expr(*kind.base);
            expr(*kind.index);
          } else if constexpr (std::is_same_v<T, K::If>) {
            expr(*kind.cond);
            block(*kind.then_block);
            if (kind.else_branch) else_branch(*kind.else_branch);
          } else if constexpr (std::is_same_v<T, K::IfLet>) {
            // Listing the pattern first follows the text, `if let Some(v) = o`, and not the order
            // in which names come into scope.
            pattern(*kind.pattern);
            expr(*kind.value);
            block(*kind.then_block);
            if (kind.else_branch) else_branch(*kind.else_branch);
          } else if constexpr (std::is_same_v<T, K::Block>) {
            block(*kind.block);
          } else if constexpr (std::is_same_v<T, K::Assign>) {
            // The target precedes the value, so `p = q` lists `p` first. The case
            // assignment_target_reported_before_value expects the diagnostics in this order too.
            expr(*kind.target);
            expr(*kind.value);
          }
        },
        e.kind);
  }

  const ResolvedHir& hir_;
  std::ostringstream out_;
  bool first_ = true;
};

// Uses a new collector for each call, so the separator state and the text start empty.
std::string dump_uses(const Resolved& r) { return UseCollector(r.hir).collect(r.program); }

// One diagnostic per line: code, then "file:line `text at range`" when it
// has a file, then its arguments other than "line".
std::string dump_diagnostics(const Resolved& r) {
  std::ostringstream out;
  // Diagnostics are printed in their stored order, without sorting, so the expected strings also
  // fix the order of reporting. The leading number is the code's integer value.
  for (const core::StructuredDiagnostic& d : r.hir.diagnostics) {
    out << static_cast<int>(d.code);
    if (d.file) {
      // The line travels as a named argument, not as a field. A diagnostic without one, such as a
      // failed import, prints `-` in its place.
      const std::string* line = d.argument("line");
      out << " @" << *d.file << ":" << (line ? *line : "-");
      // `sources` holds the test's own files alone, so the index is checked before it is used. A
      // range's end is exclusive, which makes end - start the length to cut.
      if (d.range && *d.file < r.sources.size()) {
        out << " `" << r.sources[*d.file].substr(d.range->start, d.range->end - d.range->start) << "`";
      }
    }
    for (const core::DiagnosticArgument& argument : d.arguments) {
      // The line was printed after the file id above and is not repeated among the arguments.
      if (argument.name != "line") out << " " << argument.name << "=" << argument.value;
    }
    out << "\n";
  }
  return out.str();
}

// A single-file case with the full expected dump of each kind. An empty string is an expectation
// too: it says that there must be no locals, uses or diagnostics at all.
struct ScopeCase {
  const char* name;
  const char* source;
  const char* locals;
  const char* uses;
  const char* diagnostics;
};
// GoogleTest picks this up by its name and argument types, so a failure shows the case's name
// instead of the raw struct.
void PrintTo(const ScopeCase& c, std::ostream* out) { *out << c.name; }

class Scopes : public ::testing::TestWithParam<ScopeCase> {};

// Local numbers are handed out as the walk binds names, so the locals dump pins the order of the
// walk as well as the set of names.
TEST_P(Scopes, LocalsAndTargetsInWalkOrder) {
  const ScopeCase& c = GetParam();
  Resolved r = resolve(c.source);
  EXPECT_EQ(dump_locals(r.hir), c.locals);
  EXPECT_EQ(dump_uses(r), c.uses);
  EXPECT_EQ(dump_diagnostics(r), c.diagnostics);
}

// In the first case the initialiser is resolved before the new `x` is bound, so `let x = x + 1`
// reads L0 and the tail reads L1. The same rule puts a let behind the closure it is given: in `let
// g = |a, b| a + b` the parameters take 0 and 1 and `g` takes 2. Top-level statements come last,
// which is why the final `a` in top_level_runs_after_every_body is number 3 although it is written
// first.
const ScopeCase kScopeCases[] = {
    {"let_initialiser_sees_outer_binding", "fn f(x: i64) -> i64 {\n  let x = x + 1;\n  x\n}\n", "x#0 x#1", "x=L0 x=L1",
     ""},
    {"shadowing_in_one_block", "fn f() {\n  let a = 1;\n  let a = a;\n  let g = || a;\n  { a };\n}\n",
     "a#0 a#1 g#2", "a=L0 a=L1 a=L1", ""},
    {"if_block_binding_ends_with_block", "fn f(c: bool) {\n  if c { let y = 1; y; }\n  y;\n}\n", "c#0 y#1",
     "c=L0 y=L1 y=Error", "100 @0:3 `y` name=y\n"},
    {"loop_and_for_bindings_end_with_body",
     "fn f(v: Vec<i64>) {\n  for i in v { let k = i; }\n  while true { let w = 1; }\n  i; k; w;\n}\n",
     "v#0 i#1 k#2 w#3", "v=L0 i=L1 i=Error k=Error w=Error",
     "100 @0:4 `i` name=i\n100 @0:4 `k` name=k\n100 @0:4 `w` name=w\n"},
    {"if_let_pattern_invisible_in_else",
     "fn f(o: Option<i64>) {\n  if let Some(v) = o { v; } else { v; }\n}\n", "o#0 v#1", "Some=Builtin(Some) o=L0 v=L1 v=Error",
     "100 @0:2 `v` name=v\n"},
    {"match_arm_bindings_share_one_scope",
     "fn f(o: Option<i64>) -> i64 {\n  match o { Some(n) if n > 0 => n, Some(n) => n, None => 0 }\n}\n",
     "o#0 n#1 n#2", "o=L0 Some=Builtin(Some) n=L1 n=L1 Some=Builtin(Some) n=L2 None=Builtin(None)", ""},
    {"closure_parameters_are_local_to_the_closure", "fn f() {\n  let g = |a, b| a + b;\n  a;\n}\n",
     "a#0 b#1 g#2", "a=L0 b=L1 a=Error", "100 @0:3 `a` name=a\n"},
    {"while_let_binds_for_its_body",
     "fn f(v: Vec<i64>) {\n  let mut it = v.iter();\n  while let Some(x) = it.next() { x; }\n  x;\n}\n",
     "v#0 it#1m x#2", "v=L0 Some=Builtin(Some) it=L1 x=L2 x=Error", "100 @0:4 `x` name=x\n"},
    {"receiver_binds_first_without_a_site",
     "struct S { n: i64 }\nimpl S {\n  fn get(&self, k: i64) -> i64 { self.n + k }\n  fn set(&mut self, n: i64) { self.n = n; }\n}\n",
     "self#0 k#1 self#2m n#3", "self=L0 k=L1 self=L2 n=L3", ""},
    {"functions_do_not_see_top_level_lets",
     "let t = 1;\nfn f() -> i64 { t }\nlet u = t + f();\n", "t#0 u#1", "t=Error t=L0 f=Function f",
     "100 @0:2 `t` name=t\n"},
    {"top_level_runs_after_every_body", "let a = 1;\nfn f(p: i64) { let q = p; }\nfn g(r: i64) {}\n",
     "p#0 q#1 r#2 a#3", "p=L0", ""},
    {"items_and_constructors_in_value_namespace",
     "enum E { A, B(i64) }\nstruct P { x: i64 }\nfn h() {}\nfn f() {\n  h(); E::A; E::B(1); P { x: 1 }; Ok(1); Err(2); None;\n}\n",
     "", "h=Function h E::A=Variant A E::B=Variant B P{}=Struct P Ok=Builtin(Ok) Err=Builtin(Err) None=Builtin(None)",
     ""},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BodyResolution, Scopes, ::testing::ValuesIn(kScopeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds module files to the root. They get file ids from 1 up in list order, and a nested module is
// written by its full path, as in `a::b`. There is no locals column, since these cases are about
// lookup and reporting.
struct ProgramCase {
  const char* name;
  const char* root;
  std::vector<ModuleSource> modules;
  const char* uses;
  const char* diagnostics;
};
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class Programs : public ::testing::TestWithParam<ProgramCase> {};

// Both dumps are needed: a name can resolve to `Error` without a report of its own, as with a
// second use of an import that already failed.
TEST_P(Programs, TargetsAndDiagnostics) {
  const ProgramCase& c = GetParam();
  Resolved r = resolve(c.root, c.modules);
  EXPECT_EQ(dump_uses(r), c.uses);
  EXPECT_EQ(dump_diagnostics(r), c.diagnostics);
}

// The owner of a path decides its report. With `a` a known module, `a::nope` is an unknown member
// of `a`, while `nope::x` has no known head and is reported as a whole unresolved name. A failed
// import is reported once, without a line, and its later plain uses become `Error` silently. Where
// a pattern path fails, the quoted text is the arm's body or the matched value: `a::E::V => 1` is
// reported at `1`. For assignments the quoted text is the whole target, and the name is its root.
const ProgramCase kProgramCases[] = {
    {"missing_import_reported_once_at_its_file",
     "use missing::thing;\nfn f() { thing; thing; }\n",
     {},
     "thing=Error thing=Error",
     "100 @0:- name=missing::thing\n"},
    {"failed_import_as_path_prefix_is_an_unknown_member",
     "use missing::m;\nfn f() { m::x; }\n",
     {},
     "m::x=Error",
     "100 @0:- name=missing::m\n105 @0:2 `m::x` owner=m member=x kind=item\n"},
    {"private_function_of_a_module", "fn f() {\n  a::helper();\n  a::open();\n}\n",
     {{"a", "fn helper() {}\npub fn open() {}\n"}},
     "a::helper=Error a::open=Function open",
     "102 @0:2 `a::helper` name=helper owner=module `a`\n"},
    {"private_item_visible_below_its_module", "",
     {{"a", "fn helper() {}\n"}, {"a::b", "fn g() { a::helper(); }\n"}},
     "a::helper=Function helper",
     ""},
    {"unknown_members_by_owner_kind",
     "enum Shape { Circle }\nstruct P { x: i64 }\nfn f() {\n  Shape::Triangle;\n  P::nope;\n  a::nope;\n  nope::x;\n}\n",
     {{"a", "pub fn g() {}\n"}},
     "Shape::Triangle=Error P::nope=Error a::nope=Error nope::x=Error",
     "105 @0:4 `Shape::Triangle` owner=Shape member=Triangle kind=enum\n"
     "105 @0:5 `P::nope` owner=P member=nope kind=item\n"
     "105 @0:6 `a::nope` owner=a member=nope kind=module\n"
     "100 @0:7 `nope::x` name=nope::x\n"},
    {"imports_bind_alias_or_last_segment",
     "use a::b as c;\nuse a::E;\nfn f() {\n  c::g();\n  E::V;\n  c;\n}\n",
     {{"a", "pub enum E { V }\n"}, {"a::b", "pub fn g() {}\n"}},
     "c::g=Function g E::V=Variant V c=module a::b",
     ""},
    {"import_takes_value_before_type_before_module",
     "use a::b;\nuse a::T;\nfn f() {\n  b;\n  T;\n}\n",
     {{"a", "pub fn b() {}\npub struct T {}\n"}, {"a::T", ""}, {"a::b", "pub fn inner() {}\n"}},
     "b=Function b T=Struct T",
     ""},
    {"imported_definition_reaches_one_member",
     "use a::E;\nfn f() { E::V::x; E::W; }\n",
     {{"a", "pub enum E { V }\n"}},
     "E::V::x=Error E::W=Error",
     "105 @0:2 `E::V::x` owner=V member=x kind=item\n105 @0:2 `E::W` owner=E member=W kind=enum\n"},
    {"import_of_private_item_is_reported_without_range",
     "use a::helper;\nfn f() { helper(); }\n",
     {{"a", "fn helper() {}\n"}},
     "helper=Error",
     "102 @0:- name=helper owner=module `a`\n"},
    {"language_items_become_builtins_except_in_struct_literals",
     "use Option::Some as S;\nfn f() {\n  S(1);\n  Option::None;\n  Result::Ok(1);\n}\n",
     {},
     "S=Builtin(Some) Option::None=Builtin(None) Result::Ok=Builtin(Ok)",
     ""},
    {"immutable_assignment_roots",
     "struct P { x: i64 }\nstruct C { n: i64 }\nimpl C {\n  fn bump(&self) { self.n += 1; }\n  fn ok(&mut self) { self.n += 1; }\n}\n"
     "fn f() {\n  let p = P { x: 1 };\n  p.x = 2;\n  let v = [1];\n  v[0] = 1;\n  let mut m = P { x: 1 };\n  m.x = 3;\n}\n",
     {},
     "self=L0 self=L1 P{}=Struct P p=L2 v=L3 P{}=Struct P m=L4",
     "212 @0:4 `self.n` name=self\n212 @0:9 `p.x` name=p\n212 @0:11 `v[0]` name=v\n"},
    {"assignment_target_reported_before_value", "fn f() {\n  let p = 1;\n  p = q;\n}\n",
     {},
     "p=L0 q=Error",
     "212 @0:3 `p` name=p\n100 @0:3 `q` name=q\n"},
    {"pattern_paths_are_placed_at_their_arm_or_value",
     "fn f(o: Option<i64>) -> i64 {\n  if let Nope(x) = o { x } else { 0 };\n  match o {\n    a::E::V => 1,\n    _ => 2\n  }\n}\n",
     {{"a", "enum E { V }\n"}},
     "Nope=Error o=L0 x=L1 o=L0 a::E::V=Error",
     "100 @0:2 `o` name=Nope\n102 @0:4 `1` name=V owner=module `a`\n"},
    {"unknown_type_names_are_placed_at_the_written_name",
     "struct S { f: Missing }\nfn g(x: Gone) -> Nope { let y: Lost = 1; }\n"
     "fn h(v: Vec<i64>) {\n  while true {\n    let w: Far = 1;\n  }\n  v.iter().collect::<Away>();\n}\n"
     "let t: Top = 1;\n",
     {},
     "v=L2",
     "100 @0:1 `f` name=Missing\n100 @0:2 `x` name=Gone\n100 @0:2 `g` name=Nope\n100 @0:2 `y` name=Lost\n"
     "100 @0:5 `w` name=Far\n100 @0:7 `v.iter().collect::<Away>()` name=Away\n100 @0:9 `t` name=Top\n"},
    // The types written in a body are resolved in the body's walk; what they
    // report still comes before everything the module's bodies report, a
    // child module's reports where its item is, a closure's types at their
    // statement.
    {"written_types_report_before_the_bodies_of_their_module",
     "fn f() {\n  zap;\n  let a: Lost = 1;\n}\nfn g(x: Gone) {\n  pow;\n  let c = |q: Near| q;\n}\n"
     "let t: Top = bad;\n",
     {{"m", "fn h() {\n  boom;\n  if true { let y: Far = 1; }\n}\nstruct S { s: Wide }\n"}},
     "zap=Error pow=Error q=L2 boom=Error bad=Error",
     "100 @0:3 `a` name=Lost\n100 @0:5 `x` name=Gone\n100 @0:7 `c` name=Near\n100 @0:9 `t` name=Top\n"
     "100 @0:2 `zap` name=zap\n100 @0:6 `pow` name=pow\n100 @1:3 `if true { let y: Far = 1; }` name=Far\n"
     "100 @1:5 `s` name=Wide\n100 @1:2 `boom` name=boom\n100 @0:9 `bad` name=bad\n"},
    {"diagnostics_of_a_module_name_its_file",
     "",
     {{"a", "use nowhere::x;\nfn f() {\n  zap;\n}\n"}},
     "zap=Error",
     "100 @1:- name=nowhere::x\n100 @1:3 `zap` name=zap\n"},
    {"collection_findings_take_their_module_file",
     "impl Missing {}\n",
     {{"a", "enum E { A, A }\nfn g() {}\nfn g() {}\nimpl Missing {}\nstruct S {}\nimpl Nope for S {}\n"}},
     "",
     "101 @1:- name=A owner=E kind=variant\n101 @1:- name=g owner=a\n100 @0:1 `Missing` name=Missing\n"
     "100 @1:4 `Missing` name=Missing\n100 @1:6 `Nope` name=Nope\n"},
    // Two-segment paths are looked up once per module: a later use must get
    // the same target, a private one must be reported at every use, and
    // another module's same text must be looked up afresh.
    {"two_segment_paths_at_every_use",
     "enum Shape { Circle, Square(i64) }\nfn f(s: Shape) {\n  Shape::Circle;\n  a::helper();\n  Shape::Circle;\n"
     "  a::helper();\n  let x = match s { Shape::Square(n) => n, a::helper => 1 };\n"
     "  let y = match s { Shape::Square(m) => m, a::helper => 2 };\n}\n",
     {{"a", "fn helper() {}\n"}},
     "Shape::Circle=Variant Circle a::helper=Error Shape::Circle=Variant Circle a::helper=Error s=L0 "
     "Shape::Square=Variant Square n=L1 a::helper=Error s=L0 Shape::Square=Variant Square m=L3 a::helper=Error",
     "102 @0:4 `a::helper` name=helper owner=module `a`\n102 @0:6 `a::helper` name=helper owner=module `a`\n"
     "102 @0:7 `1` name=helper owner=module `a`\n102 @0:8 `2` name=helper owner=module `a`\n"},
    {"two_segment_paths_of_each_module_apart",
     "",
     {{"a", "pub enum E { V }\nfn f() { E::V; }\n"}, {"b", "fn g() { E::V; }\n"}, {"b::E", "pub fn V() {}\n"}},
     "E::V=Variant V E::V=Function V",
     ""},
    {"struct_literals_resolve_types_then_values",
     "fn f() {\n  Nope { x: y };\n  a::Hidden { };\n}\n",
     {{"a", "struct Hidden {}\n"}},
     "Nope{}=Error y=Error a::Hidden{}=Error",
     "100 @0:2 `Nope { x: y }` name=Nope\n100 @0:2 `y` name=y\n102 @0:3 `a::Hidden { }` name=Hidden owner=module `a`\n"},
};

INSTANTIATE_TEST_SUITE_P(BodyResolution, Programs, ::testing::ValuesIn(kProgramCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards the layout that first_user_local depends on: the builtin module's locals form one
// unbroken run at the start of the table.
TEST(BodyResolution, StandardParametersTakeTheFirstLocals) {
  Resolved r = resolve("fn f(x: i64) {}\n");
  auto builtin = r.hir.builtin_module();
  ASSERT_TRUE(builtin);
  std::uint32_t first = first_user_local(r.hir);
  for (std::uint32_t i = 0; i < r.hir.locals.size(); ++i) {
    EXPECT_EQ(r.hir.locals[i].id.value, i);
    // The comparison works both ways: a builtin local at or after `first` fails, and so does a
    // user local before it.
    EXPECT_EQ(r.hir.locals[i].module == *builtin, i < first) << i;
  }
  // The parameter `x` is the single binding in the program, so the table must end right after it.
  ASSERT_EQ(r.hir.locals.size(), first + 1);
  EXPECT_EQ(r.hir.locals.back().name, "x");
}

// Cuts each recorded range out of the source, which shows that a site covers exactly the bound
// name and not the whole statement or parameter.
TEST(BodyResolution, BindingSitesKeyEveryNamedBinding) {
  const std::string source = "fn f(p: i64) {\n  let l = |c| c;\n  for v in [1] {}\n  if let Some(b) = None {}\n}\n";
  Resolved r = resolve(source);
  std::uint32_t first = first_user_local(r.hir);
  std::vector<std::string> named;
  for (const auto& [key, id] : r.hir.binding_sites) {
    // Sites of the standard declarations are in the same table and are skipped by their local id.
    if (id.value < first) continue;
    auto [file, start, length] = key;
    EXPECT_EQ(file, 0u);
    named.push_back(source.substr(start, length) + "#" + std::to_string(id.value - first));
  }
  // The sites come in order of position and the numbers in order of binding. `l` stands before `c`
  // in the text but has the higher number, because a let binds after its initialiser, here the
  // closure with `c`.
  EXPECT_EQ(named, (std::vector<std::string>{"p#0", "l#2", "c#1", "v#3", "b#4"}));
}

TEST(BodyResolution, SameTextInTwoFilesKeepsBindingsApart) {
  // Every kind of binding at the same offsets in two files: the sites must
  // differ by file alone, or the second file would collide with the first.
  const std::string text =
      "fn f(p: i64) {\n  let l = |c| c;\n  for v in [1] {}\n  if let Some(b) = None {}\n"
      "  match 1 { x => x }\n  while let Some(w) = None {}\n}\nlet t = 1;\n";
  // The one text serves as root and as module `a`, so it is read as file 0 and as file 1 with
  // equal offsets throughout.
  Resolved r = resolve(text, {{"a", text}});
  EXPECT_TRUE(r.hir.diagnostics.empty()) << dump_diagnostics(r);
  std::map<std::uint32_t, std::vector<std::string>> by_file;
  std::uint32_t first = first_user_local(r.hir);
  for (const auto& [key, id] : r.hir.binding_sites) {
    if (id.value < first) continue;
    auto [file, start, length] = key;
    by_file[file].push_back(text.substr(start, length));
  }
  // One name for each kind of binding, in order of position: parameter, let, closure parameter,
  // for, if let, match arm, while let and top-level let.
  const std::vector<std::string> names = {"p", "l", "c", "v", "b", "x", "w", "t"};
  EXPECT_EQ(by_file[0], names);
  EXPECT_EQ(by_file[1], names);
  // A third key would mean that a user binding was filed under a file that this program does not
  // have.
  EXPECT_EQ(by_file.size(), 2u);
}

TEST(BodyResolution, BindingSitesOfNestedModulesAreAllFound) {
  // A module's bodies are resolved at its item, between its parent's
  // bodies, so the sites of one file are not recorded in one run. Every
  // site must still be found by its range and give its own local.
  const std::string root = "fn f(p: i64) { let q = p; }\nfn g(r: i64) { let s = r; }\n";
  const std::string a = "pub fn h(m: i64) { let n = m; }\npub fn k(o: i64) { let u = o; }\n";
  const std::string b = "pub fn j(x: i64) { let y = x; }\n";
  // The two-letter groups below show which function a name belongs to. Module `a` has `b` nested
  // in it, so the walk goes down two levels before it returns.
  Resolved r = resolve(root, {{"a", a}, {"a::b", b}});
  EXPECT_TRUE(r.hir.diagnostics.empty()) << dump_diagnostics(r);
  const std::uint32_t first = first_user_local(r.hir);
  std::map<std::uint32_t, std::string> names;
  std::size_t found = 0;
  for (const auto& [key, id] : r.hir.binding_sites) {
    if (id.value < first) continue;
    auto [file, start, length] = key;
    // A fatal check, because `file` indexes `sources` a few lines further down.
    ASSERT_LT(file, r.sources.size());
    token::SourceRange range;
    range.file = file;
    range.start = static_cast<std::uint32_t>(start);
    range.len = static_cast<std::uint32_t>(length);
    // Builds a range from the stored key and asks for it again, so the lookup is tested against
    // the same table that is being listed.
    EXPECT_EQ(r.hir.binding_target(range), std::optional<LocalId>(id));
    EXPECT_EQ(r.hir.locals.at(id.value).name, r.sources[file].substr(start, length));
    names[file] += r.sources[file].substr(start, length);
    ++found;
  }
  // No function here has a receiver, which would be a local without a site, so the number of sites
  // must equal the number of user locals.
  EXPECT_EQ(found, r.hir.locals.size() - first);
  std::vector<std::string> texts;
  for (const auto& [file, text] : names) texts.push_back(text);
  // Sorting the joined names makes the check independent of which file id each module got. The
  // root gives `pqrs`, `a` gives `mnou` and `b` gives `xy`.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"mnou", "pqrs", "xy"}));
}

TEST(BodyResolution, ModuleItemMissingFromItsParentIsSkipped) {
  ast::Program program = testing::build_program("fn f() {}\n");
  // The hir is collected before the stray module is added, so the tree and the hir disagree on
  // purpose from here on.
  ResolvedHir hir = collect_declarations(program);
  // A module item the collection never saw: its bodies must not be walked.
  ast::Program stray = testing::parse_file("fn g(z: i64) { nowhere; }\nnowhere;\n", 1);
  ast::Item::Module module;
  module.name = "stray";
  module.items = std::move(stray.items);
  module.body = std::move(stray.body);
  // Added after collection, so the root module in the hir has no child of this name to match the
  // item with.
  program.items.push_back(ast::Item(std::move(module)));
  resolve_module_bodies(hir, hir.root_module, program.items, program.body);
  // `nowhere` stands in the stray function and again at the stray top level, so walking either
  // would leave a diagnostic.
  EXPECT_TRUE(hir.diagnostics.empty());
  // The body of f is empty, so the program's own code records no target; the count would rise if
  // the stray code were resolved.
  EXPECT_EQ(hir.expr_targets.size(), 0u);
  for (const LocalData& local : hir.locals) EXPECT_NE(local.name, "z");
}

// A plain import takes the last segment as its name and an alias replaces it. The entries keep the
// order in which the imports are written.
TEST(BodyResolution, ImportsRecordNameTargetAndModule) {
  Resolved r = resolve("use a::f;\nuse a::f as g;\nuse gone;\n", {{"a", "pub fn f() {}\n"}});
  ASSERT_EQ(r.hir.imports.size(), 3u);
  const std::vector<std::string> names = {"f", "g", "gone"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.hir.imports[i].name, names[i]);
    // The recorded module is the one that contains the `use`, not the one the target lives in.
    EXPECT_EQ(r.hir.imports[i].module, r.hir.root_module);
  }
  // Two names for one function must give equal targets, so a use through `g` cannot be told from a
  // use through `f`.
  EXPECT_EQ(r.hir.imports[0].target, r.hir.imports[1].target);
  EXPECT_TRUE(r.hir.imports[0].target.is_def());
  // A failed import keeps its entry with an error target, so its name is still known to later
  // uses.
  EXPECT_EQ(r.hir.imports[2].target, ResolvedTarget::error());
}

// Calls the resolver directly, since ordinary source text is not expected to break these
// invariants. Each statement runs in a child process that has to stop with the given message, so
// the hir here is not changed by it.
TEST(BodyResolutionDeathTest, BrokenBindingInvariantsStop) {
  ResolvedHir hir = collect_declarations(testing::build_program("", {}, false));
  ImportTable imports;
  // The resolver has just been made and has not entered a function, so there is no scope that
  // could take the binding.
  EXPECT_DEATH(BodyResolver(hir, imports, hir.root_module).bind("x", false, nullptr),
               "binding requires a body scope");
  // Both parameters below get this one range. Their names differ, so it is the repeated position
  // that stops the run and not a duplicate name.
  token::SourceRange range{4, 1, 1, 0};
  ast::Block body;
  EXPECT_DEATH(
      {
        BodyResolver resolver(hir, imports, hir.root_module);
        std::vector<ast::Param> params(2);
        params[0].name = "a";
        params[0].name_range = range;
        params[1].name = "b";
        params[1].name_range = range;
        resolver.function_body(false, false, params, body);
      },
      "binding source range is unique");
}

// Shapes that nest without taking a level of the parser's nesting budget:
// each repeats `a` once per level, and every use must resolve to the
// parameter.
struct DeepCase {
  const char* name;
  const char* head;
  // Must use `a` exactly once, and so must `head`, while `tail` must not use it: the test expects
  // depth + 1 uses.
  const char* repeat;
  const char* tail;
  int depth;
};

void PrintTo(const DeepCase& c, std::ostream* out) { *out << c.name; }

class DeepChains : public ::testing::TestWithParam<DeepCase> {};

// With the operators case and a depth of 3 the body would be `a+a+a+a`: one use from the head and
// three from the repeats.
TEST_P(DeepChains, ResolveOnTheLargeStack) {
  const DeepCase& c = GetParam();
  std::string source = std::string("fn f(a: i64) -> i64 {\n  ") + c.head;
  for (int i = 0; i < c.depth; ++i) source += c.repeat;
  source += c.tail;
  source += "\n}\n";
  // Parsing and resolving follow the nesting of the chain, so both run inside the call. The result
  // is also destroyed there, before the lambda returns, and just the count comes out.
  std::size_t targets = core::run_with_large_stack([&] {
    Resolved r = resolve(source);
    // A fatal assertion cannot be used in a lambda that returns a value, so the failure is added
    // by hand and counting goes on.
    if (!r.hir.diagnostics.empty()) ADD_FAILURE() << dump_diagnostics(r);
    std::size_t count = 0;
    for (const auto& [id, target] : r.hir.expr_targets) {
      // The parameter is the first user local. The file test leaves out targets recorded for the
      // standard declarations.
      if (id.file == 0 && target == ResolvedTarget::local(LocalId{first_user_local(r.hir)})) ++count;
    }
    return count;
  });
  // A use that was dropped or bound to something else lowers the count. For the operators case it
  // must be 200001.
  EXPECT_EQ(targets, static_cast<std::size_t>(c.depth + 1));
}

// The chains grow in different places: through operands, through receivers and through else
// branches. Each takes its own path in the resolver, so one passing says nothing about the others.
const DeepCase kDeepCases[] = {
    {"operators", "a", "+a", "", 200000},
    {"method_calls", "a", ".max(a)", "", 100000},
    {"else_if", "if a > 0 { 0 }", " else if a > 0 { 0 }", " else { 0 }", 50000},
};

INSTANTIATE_TEST_SUITE_P(BodyResolution, DeepChains, ::testing::ValuesIn(kDeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kez::hir
