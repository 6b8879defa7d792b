#include "server/ide/lints.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/analysis/member_index.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::Body;
using analysis::DefId;
using analysis::DefinitionKind;
using analysis::ExprId;
using analysis::FileId;
using analysis::Ty;

std::vector<std::string> render_lints(const std::vector<Diagnostic>& diagnostics, std::string_view text) {
  return test::render(diagnostics, text, DiagnosticClass::Lint);
}
using test::at;
using test::expect;

// Stands in for inference where a test needs the type of a method call's
// receiver: every one-name path `name` has type `ty`.
struct ReceiverTypes {
  std::string name;
  std::string ty;  // written as a type of the program, lowered by the member index
};

// The workspace /w/main.kez (file 1) holding `text`.
struct Linted {
  explicit Linted(std::string source, std::vector<test::FileSpec> more = {}) : text(std::move(source)) {
    std::vector<test::FileSpec> files{{1, "/w/main.kez", text}};
    files.insert(files.end(), more.begin(), more.end());
    host = test::host_with(files);
    analysis = std::make_unique<Analysis>(host.snapshot());
    def_map = analysis->db().project_def_map(test::kProject);
    EXPECT_TRUE(def_map);
  }

  bool is_owner_here(const analysis::Definition& d) const {
    return d.range.file == FileId(1) &&
           (d.kind == DefinitionKind::Chunk || d.kind == DefinitionKind::Function || d.kind == DefinitionKind::Method);
  }

  // The body lints of every body owner of main.kez, in map order.
  std::vector<std::string> body_lints_rendered() const {
    std::vector<Diagnostic> out;
    for (const analysis::Definition& d : def_map->definitions()) {
      if (!is_owner_here(d)) continue;
      const auto lowered = analysis->db().body_with_source_map(d.id);
      const auto resolved = analysis->db().local_resolution(d.id);
      if (!lowered || !resolved) continue;
      std::vector<Diagnostic> found =
          body_lints(LintedBody{FileId(1), *lowered->body, *lowered->source_map, *resolved->resolution}, nullptr);
      out.insert(out.end(), found.begin(), found.end());
    }
    return render_lints(out, text);
  }

  // The same with receiver types given for the method-call test.
  std::vector<std::string> body_lints_with(const std::vector<ReceiverTypes>& types) const {
    const analysis::MemberIndex members =
        analysis::MemberIndex::build_shared(def_map, analysis->db().standard_library());
    std::vector<Diagnostic> out;
    for (const analysis::Definition& d : def_map->definitions()) {
      if (!is_owner_here(d)) continue;
      const auto lowered = analysis->db().body_with_source_map(d.id);
      const auto resolved = analysis->db().local_resolution(d.id);
      if (!lowered || !resolved) continue;
      const Body& body = *lowered->body;
      const MethodReceivers receivers{
          [&](ExprId id) -> std::optional<Ty> {
            const auto* path = body.expr(id).get<analysis::Expr::Path>();
            if (!path || path->segments.size() != 1) return std::nullopt;
            const auto& name = body.name_ref(path->segments.front()).name;
            for (const ReceiverTypes& t : types) {
              if (name == t.name) return members.lower_type_syntax(d.id, t.ty);
            }
            return std::nullopt;
          },
          members};
      std::vector<Diagnostic> found = body_lints(
          LintedBody{FileId(1), body, *lowered->source_map, *resolved->resolution}, &receivers);
      out.insert(out.end(), found.begin(), found.end());
    }
    return render_lints(out, text);
  }

  std::string text;
  AnalysisHost host;
  std::unique_ptr<Analysis> analysis;
  std::shared_ptr<const analysis::DefMap> def_map;
};

constexpr const char* kUnused = "unused variable `{}`";
std::string unused(std::string_view name) {
  std::string out = kUnused;
  return out.replace(out.find("{}"), 2, name);
}
std::string redundant(std::string_view name) {
  return "redundant `mut` \xE2\x80\x94 `" + std::string(name) + "` is never assigned";
}

// The lints among the diagnostics of a project of the one file `text`.
std::vector<Diagnostic> file_lints(const std::string& text) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", text}});
  std::vector<Diagnostic> lints;
  for (const Diagnostic& d : diagnostics_in_project(host.snapshot(), test::kProject, FileId(1))) {
    if (d.diagnostic_class == DiagnosticClass::Lint) lints.push_back(d);
  }
  return lints;
}

TEST(UnusedVariables, NamesNeverReadOrWritten) {
  const std::string text =
      "struct S {}\n"
      "impl S { fn m(&self, used: i64, idle: i64) -> i64 { used } }\n"
      "fn f(a: i64, _b: i64) {\n"
      "  let x = 1;\n"
      "  let _y = 2;\n"
      "  let z = 3;\n"
      "  z;\n"
      "  let c = |p: i64, q: i64| q;\n"
      "  c;\n"
      "  for i in [1] { }\n"
      "  let w = 4;\n"
      "  w = 5;\n"
      "}\n";
  EXPECT_EQ(Linted(text).body_lints_rendered(),
            (std::vector<std::string>{
                expect("W0300", "idle", at(text, "idle"), unused("idle")),
                expect("W0300", "a", at(text, "a: i64"), unused("a")),
                expect("W0300", "x", at(text, "x = 1"), unused("x")),
                expect("W0300", "p", at(text, "p: i64"), unused("p")),
                expect("W0300", "i", at(text, "i in"), unused("i")),
            }));
}

// `A(x) | B(x) => x` binds `x` in each alternative; the use stands for all
// of them, and an alternative's binding that the arm never names is unused.
TEST(UnusedVariables, BindingsOfAlternativesUsedByTheirArm) {
  const std::string text =
      "enum S { A(i64), B(i64), C { w: i64, h: i64 } }\n"
      "fn f(s: S) -> i64 {\n"
      "  match s {\n"
      "    S::A(x) | S::B(x) if x > 1 => 1,\n"
      "    S::A(y) | S::B(y) => y,\n"
      "    S::C { w, h } | S::C { h, w } => w,\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(Linted(text).body_lints_rendered(),
            (std::vector<std::string>{
                expect("W0300", "h", at(text, "h }"), unused("h")),
                expect("W0300", "h", at(text, "h, w }"), unused("h")),
            }));
}

TEST(RedundantMut, OnlyBindingsThatNothingChanges) {
  const std::string text =
      "struct P { x: i64 }\n"
      "fn f() {\n"
      "  let mut _x = 1;\n"
      "  let mut kept = 1;\n"
      "  kept;\n"
      "  let mut a = 1;\n"
      "  a = 2;\n"
      "  let mut b = 1;\n"
      "  b += 1;\n"
      "  let mut p = P { x: 1 };\n"
      "  p.x = 2;\n"
      "  let mut q = P { x: 1 };\n"
      "  (q).x = 2;\n"
      "  let mut v = [1];\n"
      "  v[0] = 2;\n"
      "  let mut n = 0;\n"
      "  let set = || { n = 1; };\n"
      "  set;\n"
      "}\n";
  EXPECT_EQ(Linted(text).body_lints_rendered(),
            (std::vector<std::string>{expect("W0301", "kept", at(text, "kept = 1"), redundant("kept"))}));
}

TEST(RedundantMut, TheReceiverOfAMutatingMethod) {
  const std::string text =
      "struct Counter { n: i64 }\n"
      "impl Counter {\n"
      "  fn idle(&mut self) -> i64 { self.n }\n"
      "  fn bump(&mut self) { self.n = self.n + 1; }\n"
      "  fn twice(&mut self) { self.bump(); }\n"
      "  fn read(&self) -> i64 { self.n }\n"
      "}\n";
  const Linted linted(text);
  // Without receiver types only assignments keep `mut`: `twice` changes
  // `self` through a call, which only the method-call test sees.
  const std::string idle = expect("W0301", "self", at(text, "self) -> i64 { self.n }"), redundant("self"));
  const std::string twice = expect("W0301", "self", at(text, "self) { self.bump"), redundant("self"));
  EXPECT_EQ(linted.body_lints_rendered(), (std::vector<std::string>{idle, twice}));
  EXPECT_EQ(linted.body_lints_with({{"self", "Counter"}}), std::vector<std::string>{idle});
}

TEST(RedundantMut, MethodCallsKeepMutOnlyWhenTheMethodTakesMutSelf) {
  const std::string text =
      "struct Stack { n: i64 }\n"
      "impl Stack { fn push(&mut self, x: i64) { self.n = x; } fn peek(&self) -> i64 { self.n } }\n"
      "fn f() {\n"
      "  let mut v = Vec::new();\n"
      "  v.push(1);\n"
      "  let mut w = Vec::new();\n"
      "  w.len();\n"
      "  let mut s = Stack { n: 0 };\n"
      "  s.push(1);\n"
      "  let mut t = Stack { n: 0 };\n"
      "  t.peek();\n"
      "  let mut u = Stack { n: 0 };\n"
      "  u.missing();\n"
      "}\n";
  const Linted linted(text);
  const std::string w = expect("W0301", "w", at(text, "w = "), redundant("w"));
  const std::string t = expect("W0301", "t", at(text, "t = "), redundant("t"));
  const std::string u = expect("W0301", "u", at(text, "u = "), redundant("u"));
  EXPECT_EQ(linted.body_lints_with({{"v", "Vec<i64>"}, {"w", "Vec<i64>"}, {"s", "Stack"}, {"t", "Stack"},
                                    {"u", "Stack"}}),
            (std::vector<std::string>{w, t, u}));
  // A receiver without a type cannot tell: the call keeps nothing.
  EXPECT_EQ(linted.body_lints_with({{"w", "Vec<i64>"}, {"t", "Stack"}, {"u", "Stack"}}),
            (std::vector<std::string>{expect("W0301", "v", at(text, "v = "), redundant("v")), w,
                                      expect("W0301", "s", at(text, "s = "), redundant("s")), t, u}));
  // One whose type an error left unknown may take `&mut self`: the call
  // keeps the `mut`, and the error is what to mend.
  EXPECT_EQ(linted.body_lints_with({{"v", "Nope"}, {"w", "Vec<i64>"}, {"s", "Stack"}, {"t", "Stack"},
                                    {"u", "Stack"}}),
            (std::vector<std::string>{w, t, u}));
}

TEST(UnreachableCode, StatementsAfterLeavingTheBody) {
  struct Case {
    const char* body;  // of `fn f() -> i64`
    std::vector<const char*> covered;  // the text of each report, in order
  };
  const Case cases[] = {
      // The tail `x` is the block's value, not a statement.
      {"{ return 1; let x = 2; x }", {"x"}},
      // A bare `return` has nothing to point at.
      {"{ return 1; return; }", {}},
      {"{ return 1; return 2; }", {"2"}},
      // A `while` is reported at its body block, from its `{`; a `for` at
      // its variable, a `loop` statement (an expression statement) at the
      // whole `loop`.
      {"{ return 1; g(); while true { } for i in [1] { i; } loop { } 3 }", {"g()", "{ }", "i", "i", "loop { }"}},
      // A nested block is reported, and so is each statement inside it.
      {"{ return 1; { let y = 2; y; }; 1 }", {"{ let y = 2; y; }", "y", "y"}},
      // A block as the tail is the value, not a statement.
      {"{ return 1; { let y = 2; y; } }", {"y", "y"}},
      {"{ loop { break; 5; } 1 }", {"5"}},
      {"{ if true { return 1; } else { return 2; } 7; }", {"7"}},
      {"{ if true { return 1; } 7; 1 }", {}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("fn g() {}\nfn f() -> i64 ") + c.body + "\n";
    const std::size_t body_at = text.find(c.body);
    std::vector<std::string> covered;
    for (const std::string& line : Linted(text).body_lints_rendered()) {
      if (!line.starts_with("W0302")) continue;
      EXPECT_TRUE(line.ends_with(": unreachable code")) << line;
      // Every report lies inside the body of `f`.
      const std::size_t start = std::stoul(line.substr(line.find("`@") + 2));
      EXPECT_GE(start, body_at) << c.body;
      covered.push_back(line.substr(7, line.find("`@") - 7));
    }
    EXPECT_EQ(covered, std::vector<std::string>(c.covered.begin(), c.covered.end())) << c.body;
  }
}

TEST(LoopWithoutExit, LoopsThatNothingLeaves) {
  const std::string text =
      "fn a() { loop { } }\n"
      "fn b() { loop { return; } }\n"
      "fn c() { loop { break; } }\n"
      "fn d() -> i64 { let v = loop { break 1; }; v }\n"
      "fn e() { let w = loop { }; w; }\n"
      "fn f() { loop { loop { break; } } }\n"
      "fn g() { loop { if true { break; } } }\n"
      "loop { }\n";
  const std::string message = "`loop` without an exit may run forever";
  EXPECT_EQ(Linted(text).body_lints_rendered(),
            (std::vector<std::string>{
                // The chunk's body comes first in map order.
                expect("W0304", "loop { }", static_cast<std::uint32_t>(text.rfind("loop { }")), message),
                expect("W0304", "loop { }", at(text, "loop { }"), message),
                // What follows a loop that never ends is unreachable.
                expect("W0302", "w", at(text, "w; }"), "unreachable code"),
                expect("W0304", "loop { }", at(text, "loop { }; w"), message),
                expect("W0304", "loop { loop { break; } }", at(text, "loop { loop"), message),
            }));
}

TEST(WhileLetScrutinee, ReportedUnlessTheLoopBodyWritesIt) {
  struct Case {
    const char* body;
    bool reported;
  };
  const Case cases[] = {
      {"while let Some(v) = it { v; }", true},
      {"while let Some(v) = it { v; it = next(it); }", false},
      {"while let Some(v) = it { v; if true { it = next(it); } }", false},
      // A write before the loop does not change it inside the loop.
      {"it = next(it); while let Some(v) = it { v; }", true},
      // Not a local: nothing to look for.
      {"while let Some(v) = other { v; }", false},
      {"while let Some(v) = next(it) { v; }", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("fn next(x: i64) -> i64 { x }\nfn f() { let mut it = 1; ") + c.body + " }\n";
    std::vector<std::string> found;
    for (const std::string& line : Linted(text).body_lints_rendered()) {
      if (line.starts_with("W0304")) found.push_back(line);
    }
    std::vector<std::string> expected;
    if (c.reported) {
      expected.push_back(expect("W0304", "it", at(text, "= it {", 0, 2),
                                "`while let` scrutinee is never updated in the loop body"));
    }
    EXPECT_EQ(found, expected) << c.body;
  }
}

TEST(BodyLints, ComeInTheirFixedOrderForEachBody) {
  // The final `loop` is the block's tail, not a statement: it is never
  // reported as unreachable.
  const std::string text = "fn f() { let mut a = 1; return; let b = 2; loop { } }\n";
  EXPECT_EQ(Linted(text).body_lints_rendered(),
            (std::vector<std::string>{
                expect("W0300", "a", at(text, "a = 1"), unused("a")),
                expect("W0300", "b", at(text, "b = 2"), unused("b")),
                expect("W0301", "a", at(text, "a = 1"), redundant("a")),
                expect("W0302", "b", at(text, "b = 2"), "unreachable code"),
                expect("W0304", "loop { }", at(text, "loop { }"), "`loop` without an exit may run forever"),
            }));
}

// The lints as a file's diagnostics show them: warnings of their own
// class, sorted by position, and dropped on a line with a syntax error.
TEST(BodyLints, ThroughTheFileDiagnostics) {
  const std::string text =
      "fn f() -> i64 { return 1; let x = 2; x }\n"
      "fn g() { loop { } }\n"
      "fn h() { let mut m = 1; m; }\n"
      "fn broken() { let idle = (; }\n";
  EXPECT_EQ(render_lints(file_lints(text), text),
            (std::vector<std::string>{
                expect("W0303", "f", 3, "unused function `f`"),
                expect("W0302", "x", at(text, "x = 2"), "unreachable code"),
                expect("W0303", "g", at(text, "g()"), "unused function `g`"),
                expect("W0304", "loop { }", at(text, "loop { }"), "`loop` without an exit may run forever"),
                expect("W0303", "h", at(text, "h()"), "unused function `h`"),
                expect("W0301", "m", at(text, "m = 1"), redundant("m")),
            }));
}

// The Lua inside `lua!` is not analysed, but it reads and assigns the
// program's locals by name: a local that a later block names as a whole
// word is neither unused nor a redundant `mut`.
TEST(BodyLints, LocalsNamedInALaterLuaBlock) {
  const std::string text =
      "lua! { local late = 0 }\n"
      "let late = 1;\n"
      "let shown = 3;\n"
      "let show = 4;\n"
      "let mut counter = 0;\n"
      "let mut fixed = 5;\n"
      "fixed;\n"
      "lua! {\n"
      "    print(string.format(\"%d\", shown))\n"
      "    counter = counter + fixed_1\n"
      "}\n";
  EXPECT_EQ(render_lints(file_lints(text), text), (std::vector<std::string>{
                                     expect("W0300", "late", at(text, "late = 1"), unused("late")),
                                     expect("W0300", "show", at(text, "show = 4"), unused("show")),
                                     expect("W0301", "fixed", at(text, "fixed = 5"), redundant("fixed")),
                                 }));
}

// With the file's diagnostics the receiver types come from inference: a
// struct literal, the `self` of a method, a written type. Standard methods
// count as well: `Vec::push` takes `&mut self`, `Vec::len` does not.
TEST(RedundantMut, ReceiverTypesFromInference) {
  const std::string text =
      "struct Stack { n: i64 }\n"
      "impl Stack {\n"
      "  fn push(&mut self, x: i64) { self.n = x; }\n"
      "  fn peek(&self) -> i64 { self.n }\n"
      "  fn twice(&mut self) { self.push(1); }\n"
      "  fn idle(&mut self) -> i64 { self.peek() }\n"
      "}\n"
      "pub fn f() {\n"
      "  let mut s = Stack { n: 0 };\n"
      "  s.push(1);\n"
      "  let mut t = Stack { n: 0 };\n"
      "  t.peek();\n"
      "  let mut v: Vec<i64> = Vec::new();\n"
      "  v.push(1);\n"
      "  let mut w: Vec<i64> = Vec::new();\n"
      "  w.len();\n"
      "}\n";
  EXPECT_EQ(render_lints(file_lints(text), text),
            (std::vector<std::string>{
                expect("W0301", "self", at(text, "self) -> i64 { self.peek"), redundant("self")),
                expect("W0301", "t", at(text, "t = "), redundant("t")),
                expect("W0301", "w", at(text, "w: Vec"), redundant("w")),
            }));
}

// kezc asks for `mut` on the root of a mutating call's receiver too:
// `self.items.push(x)` needs `&mut self`, `b.items.push(1)` a `let mut b`,
// `e[0].push(2)` a `let mut e`. Removing such a `mut` breaks the program.
TEST(RedundantMut, MutatingCallsThroughFieldsAndElements) {
  const std::string text =
      "struct Inner { xs: Vec<i64> }\n"
      "struct Bag { items: Vec<i64>, inner: Inner }\n"
      "impl Bag {\n"
      "  fn add(&mut self, x: i64) { self.items.push(x); }\n"
      "  fn deep(&mut self, x: i64) { self.inner.xs.push(x); }\n"
      "  fn count(&mut self) -> i64 { self.items.len() }\n"
      "}\n"
      "pub fn f() {\n"
      "  let mut b = Bag { items: [], inner: Inner { xs: [] } };\n"
      "  b.items.push(1);\n"
      "  let mut e: Vec<Vec<i64>> = [[1]];\n"
      "  e[0].push(2);\n"
      "  let mut p = Bag { items: [], inner: Inner { xs: [] } };\n"
      "  (p.inner).xs.pop();\n"
      "  let mut r = Bag { items: [], inner: Inner { xs: [] } };\n"
      "  r.inner.xs.len();\n"
      "}\n";
  EXPECT_EQ(render_lints(file_lints(text), text),
            (std::vector<std::string>{
                expect("W0301", "self", at(text, "self) -> i64 { self.items.len"), redundant("self")),
                expect("W0301", "r", at(text, "r = "), redundant("r")),
            }));
}

// Occurrences as the reference index would give them: each entry names a
// function and the functions (or "<chunk>") whose bodies name it.
OccurrenceContainers containers_from(const analysis::DefMap& def_map,
                                     const std::map<std::string, std::vector<std::string>>& named_from) {
  auto id_of = [&def_map](std::string_view name) {
    for (const analysis::Definition& d : def_map.definitions()) {
      if (d.name == name) return d.id;
    }
    ADD_FAILURE() << "no definition " << name;
    return DefId(0);
  };
  std::map<DefId, std::vector<DefId>> table;
  for (const auto& [target, containers] : named_from) {
    for (const std::string& container : containers) table[id_of(target)].push_back(id_of(container));
  }
  return [table](DefId target) {
    auto it = table.find(target);
    return it == table.end() ? std::vector<DefId>{} : it->second;
  };
}

TEST(UnusedFunctions, PrivateFunctionsNoOtherBodyNames) {
  const std::string text =
      "fn never() {}\n"
      "fn recursive() { recursive(); }\n"
      "fn called() {}\n"
      "fn called_and_recursive() { called_and_recursive(); }\n"
      "pub fn exported() {}\n"
      "struct S {}\n"
      "impl S { fn method(&self) {} }\n"
      "extern { fn host(); }\n"
      "called();\n"
      "called_and_recursive();\n";
  const std::string other = "fn elsewhere() {}\n";
  const Linted linted(text, {{2, "/w/other.kez", other}});
  const OccurrenceContainers containers =
      containers_from(*linted.def_map, {{"recursive", {"recursive"}},
                                        {"called", {"<chunk>"}},
                                        {"called_and_recursive", {"called_and_recursive", "<chunk>"}}});
  EXPECT_EQ(render_lints(unused_function_lints(*linted.def_map, FileId(1), containers), text),
            (std::vector<std::string>{
                expect("W0303", "never", at(text, "never"), "unused function `never`"),
                expect("W0303", "recursive", at(text, "recursive"), "unused function `recursive`"),
            }));
  // A function of another file is reported for that file only.
  EXPECT_EQ(render_lints(unused_function_lints(*linted.def_map, FileId(2), containers), other),
            (std::vector<std::string>{expect("W0303", "elsewhere", 3, "unused function `elsewhere`")}));
}

}  // namespace
}  // namespace kez::ide
