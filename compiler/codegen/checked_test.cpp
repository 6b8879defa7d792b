// Top-level statements of real programs, taken through resolution and type
// checking with the embedded standard library, lowered and run.
#include <gtest/gtest.h>

#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/from_typed.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/typeck/tc.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen {
namespace {

// The two halves are kept apart so that a test can compare the body alone, while running needs the
// head placed before the body to bring the runtime modules and their members into scope.
struct Compiled {
  std::string body;
  std::string head;
};

// Takes the source through the front end, the type checker, the literal check and the lowering, in
// that order. A stage that fails records a test failure that does not stop the test and gives
// nullopt, so the caller can go on with its next program.
std::optional<Compiled> compile_checked(const std::string& text) {
  auto front = hir::testing::front_end(text);
  if (!front) {
    ADD_FAILURE() << front.error() << "\n" << text;
    return std::nullopt;
  }
  ast::Program program = std::move(front->program);
  hir::ResolvedHir h = std::move(front->hir);
  // Resolver diagnostics come inside an otherwise successful front end result, so they need their
  // own check before type checking starts. The first one is shown, as the number of its code.
  if (!h.diagnostics.empty()) {
    ADD_FAILURE() << "resolver diagnostic " << static_cast<int>(h.diagnostics[0].code) << " in\n" << text;
    return std::nullopt;
  }
  auto info = typeck::check_resolved_diagnostics(program, h);
  if (!info) {
    ADD_FAILURE() << "type error: " << info.error().at(0).message << "\n" << text;
    return std::nullopt;
  }
  const ProgramFacts facts = facts_from_checked(h, *info, builtins::CodegenRules::default_rules());
  auto literal_errors = check_literals(program.body);
  if (!literal_errors.empty()) {
    ADD_FAILURE() << literal_errors[0].message();
    return std::nullopt;
  }
  // The generator gets the same kind of arguments as in generate_with_facts: a bundle layout built
  // from the names, the root module and false. As there, note_raw_lua sees the whole body before
  // the first statement is lowered.
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), facts.names.root_module, false);
  cg.note_raw_lua(program.body);
  // bind_local_substitution stops the compiler when no scope is open, so the top-level statements
  // are lowered inside one pushed here.
  cg.substitutions.emplace_back();
  for (const auto& stmt : program.body.stmts) cg.lower_stmt(stmt);
  cg.substitutions.pop_back();
  Compiled out;
  // Finishing consumes the builder, so nothing can be lowered after this line. The imports are
  // read only now, when the last statement has been lowered.
  out.body = lua_ir::print_with_source_map(std::move(cg.builder).finish()).text;
  // Each package gives a require line for its alias, then one local for each imported member. The
  // alias has to come first because the member lines index it.
  for (const auto& [package, import] : cg.runtime_imports) {
    out.head += "local " + import.alias + " = require(" + lua_ir::lua_string(package) + ")\n";
    for (const auto& [exported, local] : import.members) {
      out.head += "local " + local + " = " + lua_ir::lua_member(import.alias, exported) + "\n";
    }
  }
  return out;
}

// Gives nullopt only when the command yields no result. A script that ends with a non-zero status
// records a failure with the whole generated text, yet its output is still returned for the caller
// to compare.
std::optional<std::string> run(const Compiled& c) {
  const std::string args = std::string("-e \"package.path='") + test_support::source_dir().string() +
                           "/common/resources/std/?.lua;'..package.path; "
                           "table.create = table.create or function() return {} end\"";
  auto ran = lua_ir::testing::run_on_text("lua5.4", args, c.head + c.body);
  if (!ran) return std::nullopt;
  if (ran->status != 0) ADD_FAILURE() << ran->output << "\n---\n" << c.head << c.body;
  return ran->output;
}

// Each source ends by printing its locals from raw Lua, which also shows their runtime shapes:
// Some(1) prints as plain 1, None as nil, and a result holds its flag at [1] and its value or
// error at [2]. For -7 and 2 the expected -3 and -1 differ from the -4 and 1 that Lua's own // and
// % would give.
TEST(CheckedPrograms, TopLevelStatementsRun) {
  struct Case {
    const char* name;
    const char* source;
    const char* output;
  } cases[] = {
      {"builtin constructors in their runtime shapes",
       "let a: Option<i64> = Some(1);\nlet b: Option<i64> = None;\nlet c: Result<i64, String> = Ok(2);\n"
       "let d: Result<i64, String> = Err(\"bad\");\nlua! { print(a, b, c[1], c[2], d[1], d[2]) }",
       "1\tnil\ttrue\t2\tfalse\tbad\n"},
      {"vectors and membership through the runtime's methods",
       "let v = [1, 2, 3];\nlet size = v.len();\nlet has = 2 in v;\nlet missing = 5 in v;\nlua! { print(size, has, missing) }",
       "3\ttrue\tfalse\n"},
      {"a match on an enum value",
       "enum Shape { Circle(i64), Square(i64), Empty }\nlet s = Shape::Square(3);\n"
       "let area = match s { Shape::Circle(r) => 3 * r * r, Shape::Square(w) => w * w, Shape::Empty => 0 };\n"
       "lua! { print(area) }",
       "9\n"},
      {"a match on a result",
       "let r: Result<i64, String> = Err(\"bad\");\nlet m = match r { Ok(x) => x, Err(e) => 7 };\nlua! { print(m) }",
       "7\n"},
      {"integer division and remainder truncate toward zero",
       "let a: i64 = -7;\nlet b: i64 = 2;\nlet q = a / b;\nlet r = a % b;\nlet h = 7.0 / 2.0;\nlua! { print(q, r, h) }",
       "-3\t-1\t3.5\n"},
      {"options through their language items",
       "let o: Option<i64> = Some(4);\nlet e: Option<i64> = None;\nlet a = o.unwrap_or(1) + e.unwrap_or(2);\n"
       "let m = o.map(|x| x * 10);\nlet both = o.is_some() && e.is_none();\nlua! { print(a, m, both) }",
       "6\t40\ttrue\n"},
      {"&& keeps short-circuiting when its right side needs statements",
       "let o: Option<i64> = None;\nlet ok = o.is_some() && o.unwrap() > 3;\nlua! { print(ok) }", "false\n"},
      {"strings concatenate and call the string runtime",
       "let s = \"  hi \";\nlet t = s.trim() + \"!\";\nlet size = s.len();\nlua! { print(t, size) }", "hi!\t5\n"},
      {"standard functions named as values are the runtime's functions",
       "let show = format;\nlet trim = String::trim;\nlet s = show(\"[{}]\", trim(\"  a \"));\n"
       "let fresh = String::new;\nlet e: String = fresh();\nlua! { print(s, #e) }",
       "[a]\t0\n"},
      {"methods and associated functions of standard types named as values",
       "let mk = Vec::new;\nlet v: Vec<i64> = mk();\nlet push = Vec::push;\npush(v, 5);\nlet len = Vec::len;\n"
       "let hm = HashMap::new;\nlet m: HashMap<String, i64> = hm();\nlet insert = HashMap::insert;\n"
       "insert(m, \"k\", 2);\nlet unwrap = Result::unwrap;\nlet r: Result<i64, String> = Ok(3);\n"
       "let got = unwrap(r);\nlet size = len(v);\nlet count = m.len();\nlua! { print(size, count, got) }",
       "1\t1\t3\n"},
      {"a mutable scrutinee is copied before the arm changes it",
       "let mut c: Option<i64> = Some(3);\nlet r = match c { Some(v) => { c = None; v }, None => 0 };\nlua! { print(r) }",
       "3\n"},
  };
  for (const auto& c : cases) {
    auto compiled = compile_checked(c.source);
    // The failure is already recorded, so the other cases still run. A missing interpreter ends
    // the test instead, as it would stop every case alike.
    if (!compiled) continue;
    auto out = run(*compiled);
    ASSERT_TRUE(out) << "could not run lua5.4";
    EXPECT_EQ(*out, c.output) << c.name << "\n" << compiled->body;
  }
}

// The text is compared and not run, since only top-level statements are lowered and the body calls
// f without defining it. Ok(f()) stays whole because its argument is a call, while Some(x)
// disappears. Dividing by the literal 2 is dropped but the remainder by 0 is kept, and len() goes
// where trim() stays.
TEST(CheckedPrograms, ExpressionStatementsWithoutEffectEmitNothing) {
  auto compiled = compile_checked("fn f() -> i64 { 1 }\nlet x = 2;\nx;\nf();\nSome(x);\n3;\n[x, 4];\nOk(f());\n1 + 2;\nx * 3;\n"
                          "x / 2;\nx % 0;\n\"s\".len();\n\"s\".trim();");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->body, "local x = 2\nf()\nresult.ok(f())\nnumber.irem(x, 0)\nstring__runtime.trim(\"s\")\n");
}

}  // namespace
}  // namespace kez::codegen
