// Pattern tests, match arms, bindings and the mention walks.
#include "compiler/codegen/codegen_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// `f` is there to serve as a target that is not a variant, and `end` as a field whose name is a
// Lua keyword.
void setup_pattern(Fixture& f) {
  f.declarations = R"(
fn f() -> i64 { 1 }
enum Shape { Circle(i64), Empty, Rect(i64, i64), Named { id: i64 } }
struct Point { x: i64, y: i64, end: i64 }
)";
}

// Scrutinees of the types the patterns match.
constexpr const char* kInt = "let v = 1;";
constexpr const char* kText = "let v = \"s\";";
constexpr const char* kShape = "let v = Shape::Empty;";
constexpr const char* kOption = "let v: Option<i64> = Some(1);";
constexpr const char* kResult = "let v: Result<i64, String> = Ok(1);";
// The None need not match the `Some(...)` pattern used with it: these cases inspect generated
// expressions and never run them, so only the type matters.
constexpr const char* kOptionShape = "let v: Option<Shape> = None;";
constexpr const char* kResultOption = "let v: Result<Option<i64>, String> = Ok(None);";
constexpr const char* kPoint = "let v = Point { x: 1, y: 2, end: 3 };";

// Tests are printed in brackets and bindings as ` name=value`, so `Some(x)` shows as `[v ~= nil]
// x=v`. An empty string means a pattern that always matches and binds nothing.
std::string show(const ExprList& tests, const std::vector<PatternBinding>& bindings) {
  std::string out;
  for (const auto& t : tests) out += "[" + lua_ir::Printer::expression_at(t, 0, false) + "]";
  for (const auto& b : bindings) out += " " + b.name + "=" + lua_ir::Printer::expression_at(b.value, 0, false);
  return out;
}

// pat_test is called directly here, without arm_tests to filter its result, so bindings appear
// although the arm body is `0` and uses none of them.
TEST(PatternTests, TestsAndBindingsPerPatternKind) {
  struct Case {
    const char* scrutinee;
    const char* pattern;
    bool discriminant;
    const char* expected;
  } cases[] = {
      {kInt, "_", false, ""},
      {kInt, "x", false, " x=v"},
      {kInt, "3", false, "[v == 3]"},
      {kInt, "-1", false, "[v == -1]"},
      {kText, "\"a\"", false, "[v == \"a\"]"},
      {kInt, "1..=5", false, "[(v >= 1 and v <= 5)]"},
      {kInt, "1..5", false, "[(v >= 1 and v < 5)]"},
      {kShape, "Shape::Empty", false, "[v.tag == \"Empty\"]"},
      {kShape, "Shape::Empty", true, "[d == \"Empty\"]"},
      {kOption, "None", false, "[v == nil]"},
      {kOption, "Some(x)", false, "[v ~= nil] x=v"},
      {kResult, "Ok(a)", false, "[v[1]] a=v[2]"},
      {kResult, "Ok(a)", true, "[d] a=v[2]"},
      {kResult, "Err(e)", false, "[not v[1]] e=v[2]"},
      {kResult, "Err(_)", true, "[not d]"},
      {kShape, "Shape::Rect(w, h)", false, "[v.tag == \"Rect\"] w=v[1] h=v[2]"},
      {kShape, "Shape::Rect(0, h)", true, "[d == \"Rect\"][v[1] == 0] h=v[2]"},
      {kOptionShape, "Some(Shape::Circle(r))", false, "[v ~= nil][v.tag == \"Circle\"] r=v[1]"},
      {kResultOption, "Ok(Some(3))", false, "[v[1]][v[2] ~= nil][v[2] == 3]"},
      {kShape, "Shape::Named { id, .. }", false, "[v.tag == \"Named\"] id=v.id"},
      {kPoint, "Point { x: 0, y, .. }", false, "[v.x == 0] y=v.y"},
      {kPoint, "Point { end: e, .. }", false, " e=v.__kez_user_656e64"},
  };
  // The case's pattern is the first arm of the match, and the match is the second statement, hence
  // let_init(1) and arm 0. The added `_` arm covers whatever the pattern leaves out.
  for (const Case& c : cases) {
    Fixture f;
    setup_pattern(f);
    ASSERT_TRUE(f.prepare(std::string(c.scrutinee) + " let r = match v { " + c.pattern + " => 0, _ => 1 };"))
        << c.pattern;
    const auto& arm = std::get<ast::ExprKind::Match>(f.let_init(1).kind).arms.at(0);
    ExprList tests;
    std::vector<PatternBinding> bindings;
    std::optional<Expr> disc;
    // `d` plays the part of a tag or flag read beforehand; the expected text then has `d` in place
    // of `v.tag` or `v[1]`, while payload reads still start from `v`.
    if (c.discriminant) disc = Expr::name("d");
    f.codegen->pat_test(arm.patterns.at(0), Expr::name("v"), disc, tests, bindings);
    EXPECT_EQ(show(tests, bindings), c.expected) << c.pattern;
  }
}

// A name used only in the guard is kept, as `w` is in `if w > 1`. `Ok(x) => 0` loses its binding
// but keeps the test, since the arm must still be chosen correctly.
TEST(PatternTests, ArmsKeepOnlyMentionedBindingsAndJoinAlternatives) {
  struct Case {
    const char* scrutinee;
    const char* arm;
    const char* expected;
  } cases[] = {
      {kShape, "Shape::Rect(w, h) => h", "[v.tag == \"Rect\"] h=v[2]"},
      {kShape, "Shape::Rect(w, h) if w > 1 => 0", "[v.tag == \"Rect\"] w=v[1]"},
      {kShape, "Shape::Rect(w, h) => { let h = 1; h }", "[v.tag == \"Rect\"] h=v[2]"},
      {kResult, "Ok(x) => 0", "[v[1]]"},
      {kShape, "Shape::Empty | Shape::Circle(_) => 0", "[(v.tag == \"Empty\") or (v.tag == \"Circle\")]"},
      {kShape, "Shape::Circle(r) | Shape::Rect(r, _) => r", "[(v.tag == \"Circle\") or (v.tag == \"Rect\")]"},
      {kShape, "_ | Shape::Empty => 0", "[(true) or (v.tag == \"Empty\")]"},
      {kInt, "1 | 2..4 => 0", "[(v == 1) or ((v >= 2 and v < 4))]"},
  };
  for (const Case& c : cases) {
    Fixture f;
    setup_pattern(f);
    ASSERT_TRUE(f.prepare(std::string(c.scrutinee) + " let r = match v { " + c.arm + ", _ => 1 };")) << c.arm;
    const auto& arm = std::get<ast::ExprKind::Match>(f.let_init(1).kind).arms.at(0);
    const ArmTests at = f.codegen->arm_tests(arm, Expr::name("v"), std::nullopt);
    // Only the joined test and the single-pattern bindings are printed. `Circle(r) | Rect(r, _)`
    // therefore shows no `r`, because its bindings are held in `alternatives`.
    EXPECT_EQ(show(at.tests, at.bindings), c.expected) << c.arm;
  }
}

// Covers the three outcomes: `Ok(x)` is a builtin, `Shape::Empty` a definition, and the binding
// `y` and the wildcard name nothing, which gives the Error tag without stopping.
TEST(PatternTests, RootTargetOfPathPatternsOnly) {
  Fixture f;
  setup_pattern(f);
  ASSERT_TRUE(f.prepare(std::string(kResult) + " let r = match v { Ok(x) => 0, y => 2, _ => 3, }; "
                        "let s = match Shape::Empty { Shape::Empty => 1, _ => 3 };"));
  const auto& arms = std::get<ast::ExprKind::Match>(f.let_init(1).kind).arms;
  const auto& shape_arms = std::get<ast::ExprKind::Match>(f.let_init(2).kind).arms;
  EXPECT_EQ(f.codegen->root_pattern_target(arms[0].patterns[0]).tag, TargetRef::Tag::Builtin);
  EXPECT_EQ(f.codegen->root_pattern_target(shape_arms[0].patterns[0]).tag, TargetRef::Tag::Def);
  EXPECT_EQ(f.codegen->root_pattern_target(arms[1].patterns[0]).tag, TargetRef::Tag::Error);
  EXPECT_EQ(f.codegen->root_pattern_target(arms[2].patterns[0]).tag, TargetRef::Tag::Error);
}

TEST(PatternTests, BrokenTargetsStop) {
  // Facts a checked program never has: a path pattern without a target,
  // then path patterns resolved to a function.
  Fixture f;
  setup_pattern(f);
  ASSERT_TRUE(f.prepare(std::string(kShape) + " let r = match v { Shape::Empty => 0, Shape::Rect(x, _) => x, _ => 1 };"));
  const auto& arms = std::get<ast::ExprKind::Match>(f.let_init(1).kind).arms;
  const auto empty_id = std::get<ast::Pattern::Path>(arms[0].patterns[0]).id;
  // Saved so that the entry can be put back after the first death check.
  const TargetRef empty_target = f.facts.pattern_targets.at(empty_id);
  f.facts.pattern_targets.erase(empty_id);
  ExprList tests;
  std::vector<PatternBinding> bindings;
  // A death test runs its statement in a child process, so the stop does not end this test and
  // `tests` and `bindings` stay empty here. The braces are escaped because the expected text is a
  // regular expression.
  EXPECT_DEATH(f.codegen->pat_test(arms[0].patterns[0], Expr::name("v"), std::nullopt, tests, bindings),
               "typed pattern PatternId \\{ file: 0, local: [0-9]+ \\} has no resolved target");
  std::optional<std::uint32_t> function;
  // The module is compared as well as the name, so that an `f` defined in another module is not
  // picked up.
  for (const auto& d : f.facts.names.definitions) {
    if (d.name == "f" && d.module == f.facts.names.root_module) function = d.id;
  }
  ASSERT_TRUE(function);
  // The loop below only overwrites entries that exist. Without this one restored, the path pattern
  // would stop again for having no target and never reach the variant check.
  f.facts.pattern_targets.emplace(empty_id, empty_target);
  // A function is a valid definition, so it passes the check for a missing target and fails only
  // where a variant is required.
  for (auto&& [id, target] : f.facts.pattern_targets) target = TargetRef::def(hir::DefId{*function});
  EXPECT_DEATH(f.codegen->pat_test(arms[0].patterns[0], Expr::name("v"), std::nullopt, tests, bindings),
               "checked path pattern resolves to an enum variant");
  EXPECT_DEATH(f.codegen->pat_test(arms[1].patterns[0], Expr::name("v"), std::nullopt, tests, bindings),
               "checked tuple pattern resolves to a tuple enum variant");
}

// Tuple elements are read as `__t9[1]` and `__t9[2]`, which are not plain names and so become
// locals; the extra binding to `__t7` is a name and emits no statement.
TEST(PatternBindings, NamesBecomeSubstitutionsOtherValuesLocals) {
  Fixture f;
  setup_pattern(f);
  ASSERT_TRUE(f.prepare("let v = Shape::Rect(1, 2); let r = match v { Shape::Rect(a, b) => a + b, _ => 0 };"));
  const auto& arm = std::get<ast::ExprKind::Match>(f.let_init(1).kind).arms.at(0);
  const ArmTests at = f.codegen->arm_tests(arm, Expr::name("__t9"), std::nullopt);
  // Opens the scope that substitutions are recorded in; without it the binding of `__t7` would
  // stop.
  f.codegen->substitutions.emplace_back();
  std::vector<PatternBinding> bindings = at.bindings;
  // The added binding takes the source range of `a`, so that its substitution applies wherever the
  // arm body refers to `a`. This is why `a + b` later prints as `__t7 + b`.
  bindings.push_back({"c", std::get<ast::Pattern::TupleStruct>(arm.patterns[0]).elements[0].index() == 1
                               ? std::get<ast::Pattern::Binding>(
                                     std::get<ast::Pattern::TupleStruct>(arm.patterns[0]).elements[0])
                                     .name_range
                               : token::SourceRange{},
                      Expr::name("__t7")});
  f.codegen->emit_pattern_bindings(bindings, &arm.body);
  EXPECT_EQ(f.print(), "local a = __t9[1]\nlocal b = __t9[2]\n");
  // `c` shares a's binding site: the temporary stands for that local now.
  EXPECT_EQ(lua_ir::Printer::expression_at(f.codegen->gen_inline(arm.body), 0, false), "__t7 + b");
}

// Two things are needed for a substitution: an open scope, and a source range that belongs to a
// known local. Each is left out in turn.
TEST(PatternBindings, SubstitutionNeedsABlockScope) {
  Fixture f;
  setup_pattern(f);
  ASSERT_TRUE(f.prepare("let v = 1; let r = match v { x => x, };"));
  const auto& arm = std::get<ast::ExprKind::Match>(f.let_init(1).kind).arms.at(0);
  // The value is a temporary's name, so emit_pattern_bindings chooses substitution over a local
  // and reaches both stops.
  const ArmTests at = f.codegen->arm_tests(arm, Expr::name("__t1"), std::nullopt);
  EXPECT_DEATH(f.codegen->emit_pattern_bindings(at.bindings, &arm.body), "local substitution requires a block scope");
  f.codegen->substitutions.emplace_back();
  // No binding of the parsed source has this range, so it leads to no local even though a scope is
  // now open.
  std::vector<PatternBinding> stray{{"x", token::SourceRange{999, 1, 1, 0}, Expr::name("__t1")}};
  EXPECT_DEATH(f.codegen->emit_pattern_bindings(stray, &arm.body), "resolved binding has a local identity");
}

// Runs the generated Lua, since a wrong alias still gives valid code and shows only in the result.
// With `v` aliased to `opt`, the arm that redeclares `opt` as 100 would print 200 instead of 107,
// and the if-let body would print 2 instead of 8.
TEST(MatchLowering, RunsAgainstTheRuntimeShapes) {
  struct Case {
    const char* name;
    const char* source;
    const char* output;
  } cases[] = {
      {"a binding of a mutable scrutinee keeps the value it matched",
       "let mut x = 1; let r = match x { y => { x = 5; y } }; lua! { print(r, x) }", "1\t5\n"},
      {"Some(v) of a mutable scrutinee keeps the value after the scrutinee changes",
       "let mut c = Some(3); let r = match c { Some(v) => { c = None; v }, None => 0 }; lua! { print(r) }", "3\n"},
      {"an alias is not kept when the aliased name is redeclared in the arm",
       "let opt = Some(7); let r = match opt { Some(v) => { let opt = 100; v + opt }, None => 0 }; lua! { print(r) }",
       "107\n"},
      {"an alias is not kept when the aliased name is redeclared in the if-let body",
       "let opt = Some(7); let r = if let Some(v) = opt { let opt = 1; v + opt } else { 0 }; lua! { print(r) }",
       "8\n"},
      {"results match on their flag; enums on their tag",
       "let r: Result<String, String> = Err(\"bad\"); let a = match r { Ok(x) => x, Err(e) => e }; "
       "let s = Shape::Rect(2, 3); let b = match s { Shape::Circle(q) => q, Shape::Rect(w, h) => w * h, _ => 0 }; "
       "lua! { print(a, b) }",
       "bad\t6\n"},
      {"guards fall through to later arms",
       "let x = 2; let a = match x { n if n > 3 => 1, 2 | 4 => 2, _ => 3 }; let b = match 5 { n if n > 3 => 1, _ => 3 }; "
       "lua! { print(a, b) }",
       "2\t1\n"},
      {"ranges and literals", "let x = 5; let a = match x { 0 => \"zero\", 1..=5 => \"small\", _ => \"big\" }; lua! { print(a) }",
       "small\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    setup_pattern(f);
    auto out = f.run(c.source);
    ASSERT_TRUE(out) << "could not run lua5.4";
    // Lua's `print` separates values with a tab and ends with a newline, hence the `\t` and `\n`
    // in the expected output.
    EXPECT_EQ(*out, c.output) << c.name;
  }
}

TEST(MatchLowering, NoArmMatchingRaisesAnError) {
  // The generator cannot prove the payload patterns cover `Filled`, so each
  // arm keeps its test and a value raw Lua put outside the type falls
  // through all of them.
  Fixture f;
  f.declarations = "enum Slot { Filled(Option<i64>), Empty }\n";
  // `s` is replaced from raw Lua by a table with the tag `Gone`, which no arm tests for, so
  // control reaches the code after the last arm.
  const std::string lua = f.lower(
      "let mut s = Slot::Empty; lua! { s = { tag = \"Gone\" } } "
      "let a = match s { Slot::Filled(Some(n)) => n, Slot::Filled(None) => 0, Slot::Empty => 2 };");
  // The text is checked before the run, so a missing error call is told apart from one that is
  // present but not reached.
  EXPECT_NE(lua.find("error(\"non-exhaustive match\")"), std::string::npos) << lua;
  auto ran = lua_ir::testing::run_on_text("lua5.4", "", lua);
  ASSERT_TRUE(ran) << "could not run lua5.4";
  // An uncaught error makes the interpreter exit with a nonzero status and print the message,
  // which the next check looks for.
  EXPECT_NE(ran->status, 0);
  EXPECT_NE(ran->output.find("non-exhaustive match"), std::string::npos) << ran->output;
}

// The raw block mentions `v` but not `w`. The first match must therefore declare a real local `v`,
// while the second may use its temporary directly and declare nothing for `w`.
TEST(PatternBindings, NamesThatRawLuaReadsAreNeverAliased) {
  Fixture f;
  setup_pattern(f);
  const std::string lua =
      f.lower("let o = Some(4); lua! { print(v) } let r = match o { Some(v) => v, None => 0 }; "
              "let q = match o { Some(w) => w, None => 0 };");
  EXPECT_FALSE(f.codegen->may_substitute("v"));
  EXPECT_TRUE(f.codegen->may_substitute("w"));
  // Each match copies its scrutinee into a temporary (__t1, then __t3).
  EXPECT_NE(lua.find("local v = __t1"), std::string::npos) << lua;
  // Searching for `local w` proves the absence only because no other local in this source starts
  // with `w`.
  EXPECT_EQ(lua.find("local w"), std::string::npos) << lua;
  EXPECT_NE(lua.find("q = __t3"), std::string::npos) << lua;
}

// The walk asks whether a path of exactly one segment with this name occurs, without resolving it.
// `{ let x = 1; x }` counts although it means the inner `x`, while `a::x`, the field in `p.x` and
// a name that a pattern or `let` merely introduces do not.
TEST(MentionWalks, SyntacticOneSegmentPaths) {
  struct Case {
    const char* expr;
    const char* name;
    bool mentions;
  } cases[] = {
      {"x + 1", "x", true},
      {"y + 1", "x", false},
      {"a::x", "x", false},
      {"f(1, [x])", "x", true},
      {"|y| { let z = 1; x }", "x", true},
      {"{ let x = 1; 2 }", "x", false},
      {"{ let x = 1; x }", "x", true},
      {"p.x", "x", false},
      {"p.m(x)", "x", true},
      {"Point { x: 1, y: x }", "x", true},
      {"#{x: 1}", "x", true},
      {"match 1 { x => 1 }", "x", false},
      {"match 1 { 1 if x => 1 }", "x", true},
      {"if let Some(x) = o { 1 } else { x }", "x", true},
      {"while_true(x?)", "x", true},
  };
  for (const Case& c : cases) {
    // Parsing is enough, because the walk needs no types or resolved names; `f`, `p` and `o` are
    // never declared.
    auto parsed = parser::parse_with_semantic_file_and_budget(std::string("let r = ") + c.expr + ";", 0, parser::kFileTokenBudget,
                                                              parser::kFileNestingBudget);
    ASSERT_TRUE(parsed.has_value()) << c.expr;
    const auto& init = std::get<ast::Stmt::Let>(parsed->body.stmts.at(0)).init;
    EXPECT_EQ(expression_mentions_binding(init, c.name), c.mentions) << c.expr;
  }
}

}  // namespace
}  // namespace kez::codegen
