// Calls, method calls and iterator chains, checked behind the real front
// half: parsed text, the embedded standard declarations, declaration
// collection and body resolution.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {
namespace {

// ---------------------------------------------------------------- fixture

template <class Kind>
const Kind* kind_of(const ast::Expr& expr) {
  return std::get_if<Kind>(&static_cast<const ast::ExprKind::variant&>(expr.kind));
}

struct Checked {
  std::vector<std::string> errors;            // "line: message", in order
  std::map<std::string, std::string> types;   // `let` name -> display text (last binding wins)
  std::map<std::string, ast::ExprId> calls;   // method name -> id of its last call walked
  std::map<std::string, hir::DefId> defs;     // definition name -> id
  TypeInfo info;
};

// Walks bodies the way the expression walk does for the forms under test:
// calls and method calls go to the call entry points (receivers first),
// `let` binds its initialiser's type, or the written one. Function
// parameters may be given a type other than the written one.
class Walker {
 public:
  Walker(Tc& tc, Checked& out) : tc_(tc), out_(out) {}

  Ty expr(const ast::Expr& e) {
    if (kind_of<ast::ExprKind::Call>(e)) return tc_.infer_call(e);
    if (const auto* m = kind_of<ast::ExprKind::MethodCall>(e)) {
      Ty receiver = expr(*m->receiver);
      const bool chained = m->optional() && receiver.is(TyTag::Option);
      if (chained) receiver = receiver.first();
      out_.calls[m->extra->method] = e.id;
      Ty result = tc_.infer_method_call(receiver, e, *m);
      return chained ? Ty::option(result) : result;
    }
    return tc_.infer(e);
  }

  void block(const ast::Block& b) {
    tc_.push();
    for (const auto& stmt : b.stmts) {
      if (const auto* let = std::get_if<ast::Stmt::Let>(&stmt)) {
        Ty ty = expr(let->init);
        if (let->ty) ty = tc_.ty_of(*let->ty);
        out_.types[let->name] = ty.name();
        tc_.bind(let->name, ty);
        if (let->is_mut) tc_.mark_mutable(let->name);
      } else if (const auto* e = std::get_if<ast::Stmt::Expr>(&stmt)) {
        expr(e->expr);
      }
    }
    if (b.tail) expr(*b.tail);
    tc_.pop();
  }

  void function(const std::vector<ast::GenericParam>& generics, const std::vector<ast::Param>& params,
                const ast::Block& body, const std::optional<Ty>& self,
                const std::map<std::string, Ty>& overrides) {
    tc_.set_gen_bounds(generics);
    tc_.push();
    if (self) tc_.bind("self", *self);
    for (const auto& p : params) {
      auto o = overrides.find(p.name);
      tc_.bind(p.name, o != overrides.end() ? o->second : tc_.ty_of(p.ty));
      if (auto local = tc_.hir.binding_target(p.name_range)) tc_.param_locals.insert(*local);
    }
    block(body);
    tc_.pop();
  }

 private:
  Tc& tc_;
  Checked& out_;
};

// A program parsed, given the standard declarations and resolved, held in
// place because the resolved tables point into its tree; null (with the
// failure reported) when it does not get that far.
struct Front {
  ast::Program program;
  hir::ResolvedHir h;
};

std::unique_ptr<Front> front(const std::string& text) {
  auto resolved = hir::testing::front_end(text);
  if (!resolved) {
    ADD_FAILURE() << resolved.error() << "\n" << text;
    return nullptr;
  }
  auto out = std::make_unique<Front>();
  out->program = std::move(resolved->program);
  out->h = std::move(resolved->hir);
  return out;
}

Checked check(const std::string& text, const std::map<std::string, Ty>& overrides = {}) {
  Checked out;
  auto resolved = front(text);
  if (!resolved) return out;
  const ast::Program& program = resolved->program;
  const hir::ResolvedHir& h = resolved->h;
  for (const auto& d : h.diagnostics) {
    ADD_FAILURE() << "resolver diagnostic " << static_cast<int>(d.code) << " in\n" << text;
  }
  for (const auto& def : h.defs) {
    if (def.module == h.root_module) out.defs[def.name] = def.id;
  }

  Tc tc(program.items, h);
  Walker walk(tc, out);
  for (std::uint32_t index = 0; index < program.items.size(); ++index) {
    const ast::Item& item = program.items[index];
    if (const auto* fn = std::get_if<ast::Item::Fn>(&item)) {
      walk.function(fn->generics, fn->params, fn->body, std::nullopt, overrides);
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      auto target = h.impls.find({h.root_module, index});
      Ty self = target == h.impls.end() ? Ty::unknown() : tc.named_type(target->second.self_type);
      for (const auto& m : impl->methods) {
        walk.function(merge_generics(impl->generics, m.generics), m.params, m.body,
                      m.has_self ? std::optional<Ty>(self) : std::nullopt, overrides);
      }
    }
  }
  walk.block(program.body);
  for (const auto& d : tc.diagnostics) {
    EXPECT_EQ(d.structured.code, core::DiagnosticCode::TypeMismatch) << d.message;
    out.errors.push_back(std::to_string(d.line) + ": " + d.message);
  }
  out.info = std::move(tc.info);
  return out;
}

// The whole checker over a program: errors in order, or the facts.
struct Program {
  std::vector<std::string> errors;
  TypeInfo info;
};

Program check_program(const std::string& text) {
  Program out;
  auto resolved = front(text);
  if (!resolved) return out;
  auto result = check_resolved_diagnostics(resolved->program, resolved->h);
  if (!result) {
    for (const auto& d : result.error()) out.errors.push_back(std::to_string(d.line) + ": " + d.message);
    return out;
  }
  out.info = std::move(*result);
  return out;
}

struct Case {
  std::string source;
  std::map<std::string, std::string> types;  // a subset of the `let` types
  std::vector<std::string> errors;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Checked out = check(c.source);
    EXPECT_EQ(out.errors, c.errors) << c.source;
    for (const auto& [name, ty] : c.types) {
      auto found = out.types.find(name);
      if (found == out.types.end()) {
        ADD_FAILURE() << "no `let " << name << "` in\n" << c.source;
        continue;
      }
      EXPECT_EQ(found->second, ty) << name << " in\n" << c.source;
    }
  }
}

// ---------------------------------------------------------------- calls

TEST(Calls, FunctionsAndTheirArguments) {
  const std::string add = "fn add(a: i64, b: i64) -> i64 { a }\n";
  const std::string pick = "fn pick<T>(a: T, b: T) -> T { a }\n";
  run_cases({
      {add + "let x = add(1, 2);", {{"x", "i64"}}, {}},
      // Too few: the count alone, and the declared result all the same.
      {add + "let x = add(1);", {{"x", "i64"}}, {"2: function `add` expects 2 argument(s), got 1"}},
      {add + "let x = add(1, 2, 3);", {{"x", "i64"}}, {"2: function `add` expects 2 argument(s), got 3"}},
      {add + "let x = add(1.5, \"s\");", {{"x", "i64"}},
       {"2: argument 1 of `add` expects `i64`, found `f64`", "2: argument 2 of `add` expects `i64`, found `String`"}},
      // The second argument is shown against what the first one bound.
      {pick + "let x = pick(1, \"s\");", {{"x", "i64"}},
       {"2: argument 2 of `pick` expects `i64`, found `String`"}},
      {pick + "let x = pick(1, 2.5);", {{"x", "f64"}}, {}},
      {pick + "let x = pick(\"a\", \"b\");", {{"x", "String"}}, {}},
      // A parameter no argument binds stays unknown in the result.
      {"fn make<T>() -> Vec<T> {}\nlet x = make();", {{"x", "Vec<?>"}}, {}},
      {"fn first<T>(v: Vec<T>) -> T {}\nfn run(v: Vec<String>) { let x = first(v); let y = first(1); }",
       {{"x", "String"}, {"y", "?"}},
       {"2: argument 1 of `first` expects `Vec<T>`, found `i64`"}},
      // Associated functions are named by their type.
      {"struct S {}\nimpl S { fn make(a: i64) -> S {} }\nlet s = S::make();", {{"s", "S"}},
       {"3: function `S::make` expects 1 argument(s), got 0"}},
      {"let v = Vec::new();\nlet m = HashMap::new();", {{"v", "Vec<?>"}, {"m", "HashMap<?, ?>"}}, {}},
  });
}

TEST(Calls, MethodsTakingSelfNamedByAPath) {
  const std::string p = "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } fn make() -> P { P {} } }\n";
  const auto refused = [](int line, const std::string& path, const std::string& name) {
    return std::to_string(line) + ": method `" + path + "` takes `self`; call it on a value, as `value." + name +
           "(...)`";
  };
  run_cases({
      // Without the receiver the body would run with no `self`; with it
      // the call is still no method call.
      {p + "fn run(q: P) { let a = P::get(); }", {{"a", "i64"}}, {refused(3, "P::get", "get")}},
      {p + "fn run(q: P) { let a = P::get(q); }", {{"a", "i64"}}, {refused(3, "P::get", "get")}},
      {"trait Show { fn show(&self) -> String; }\nfn run(s: Show) { let a = Show::show(s); }", {{"a", "String"}},
       {refused(2, "Show::show", "show")}},
      {"let o = Some(1);\nlet x = Option::unwrap(o);", {}, {refused(2, "Option::unwrap", "unwrap")}},
      {"let n = Vec::len([1, 2]);", {}, {refused(1, "Vec::len", "len")}},
      // A function without a receiver is called through its path.
      {p + "let q = P::make();\nlet a = q.get();", {{"q", "P"}, {"a", "i64"}}, {}},
      // A type's copy of a trait's default method is refused the same way;
      // a default without a receiver is called through the type's path.
      {p + "trait Show { fn show(&self) -> String { \"p\" } fn tag() -> i64 { 1 } }\nimpl Show for P {}\n"
           "fn run(q: P) { let a = P::show(q); let b = P::tag(); }",
       {{"a", "String"}, {"b", "i64"}}, {refused(5, "P::show", "show")}},
  });
}

TEST(Calls, FunctionsWithoutSelfCalledOnAValue) {
  const std::string p =
      "struct P { x: i64 }\nimpl P { fn new(x: i64) -> P { P { x: x } } fn get(&self) -> i64 { 1 } }\n";
  const auto refused = [](int line, const std::string& path) {
    return std::to_string(line) + ": `" + path + "` takes no `self`; call it by its path, as `" + path + "(...)`";
  };
  run_cases({
      // Lua would pass the value as `x`.
      {p + "let q = P { x: 1 }.new(2);", {{"q", "P"}}, {refused(3, "P::new")}},
      {p + "fn run(q: P) -> i64 { q.new(1).get() }", {}, {refused(3, "P::new")}},
      {p + "let q = P::new(2);\nlet a = q.get();", {{"q", "P"}, {"a", "i64"}}, {}},
      // A trait's function without a receiver, reached through the type's
      // copy, a trait object or a bound.
      {p + "trait Make { fn made() -> i64 { 1 } fn show(&self) -> i64 { 2 } }\nimpl Make for P {}\n"
           "fn run(q: P, d: &dyn Make) { let a = q.made(); let b = d.made(); let c = q.show(); }",
       {{"c", "i64"}}, {refused(5, "P::made"), refused(5, "Make::made")}},
      {"trait Make { fn made() -> i64; }\nfn run<T: Make>(t: T) -> i64 { t.made() }", {},
       {refused(2, "Make::made")}},
      // The standard constructors too: Lua finds no `new` on a list and
      // would make a string of the string.
      {"let v = [1];\nlet w = v.new();\nlet s = \"a\".new();\nlet m = HashMap::new();\nlet n = m.new();", {},
       {refused(2, "Vec::new"), refused(3, "String::new"), refused(5, "HashMap::new")}},
      {"let v = [1];\nlet n = v.len();", {{"n", "i64"}}, {}},
  });
}

TEST(Calls, TraitFunctionsNamedThroughTheirTrait) {
  const std::string decls =
      "trait Make { fn made() -> i64; fn dflt() -> i64 { 5 } fn show(&self) -> i64 { 1 } }\nstruct P {}\n"
      "impl Make for P { fn made() -> i64 { 1 } }\n";
  const auto refused = [](int line, const std::string& path, const std::string& name) {
    return std::to_string(line) + ": `" + path + "` names no implementation; call it through a type that implements "
           "`Make`, as `Type::" + name + "(...)`";
  };
  run_cases({
      // No type is named to pick the body by.
      {decls + "let a = Make::made();\nlet b = Make::dflt();", {{"a", "i64"}, {"b", "i64"}},
       {refused(4, "Make::made", "made"), refused(5, "Make::dflt", "dflt")}},
      {decls + "let f = Make::made;\nlet g = Make::show;", {{"f", "?"}, {"g", "?"}},
       {refused(4, "Make::made", "made"), refused(5, "Make::show", "show")}},
      // Through the type that implements it, the call is a function's.
      {decls + "let a = P::made();\nlet b = P::dflt();\nlet f = P::made;", {{"a", "i64"}, {"b", "i64"},
       {"f", "fn() -> i64"}}, {}},
  });
}

TEST(Calls, ExternFunctionsWithAVariadicTail) {
  const std::string decl = "extern \"lua\" { fn print_all(first: String, ...); }\n";
  run_cases({
      {decl + "print_all();", {}, {"2: function `print_all` expects 1 or more argument(s), got 0"}},
      // Only the declared parameters are checked.
      {decl + "print_all(\"a\", 1, true);", {}, {}},
      {decl + "print_all(1, 2);", {}, {"2: argument 1 of `print_all` expects `String`, found `i64`"}},
  });
}

TEST(Calls, ConstructorsAndVariants) {
  run_cases({
      {"let a = Some(1, 2);\nlet b = None(1);\nlet c = Ok(\"s\");\nlet d = Err(2.5);\nlet e = Some();",
       {{"a", "Option<i64>"}, {"b", "Option<?>"}, {"c", "Result<String, ?>"}, {"d", "Result<?, f64>"},
        {"e", "Option<?>"}},
       {}},
      // The payload's count is the structural checks' concern, its types
      // are checked like a call's arguments.
      {"enum Shape { Circle(f64), Square(f64) }\nlet s = Shape::Circle(\"x\", 2);", {{"s", "Shape"}},
       {"2: argument 1 of `Shape::Circle` expects `f64`, found `String`"}},
      {"enum Shape { Circle(f64), Label(String) }\nlet s = Shape::Circle(2);\nlet t = Shape::Label(\"a\");",
       {{"s", "Shape"}, {"t", "Shape"}}, {}},
      // A generic enum's values bind its parameters; one left unbound is
      // unknown, and a unit variant binds none.
      {"enum Either<L, R> { Left(L), Right(R) }\nlet e = Either::Left(\"a\");", {{"e", "Either<String, ?>"}}, {}},
      {"enum Pr<T> { Both(T, T), Neither }\nlet p = Pr::Both(1, 2.5);\nlet q = Pr::Both(1, true);\nlet r = "
       "Pr::Neither;",
       {{"p", "Pr<f64>"}, {"q", "Pr<i64>"}, {"r", "Pr"}},
       {"3: argument 2 of `Pr::Both` expects `i64`, found `bool`"}},
      // A struct name, an unknown callee: unknown, silently.
      {"struct P {}\nlet p = P(1);", {{"p", "?"}}, {}},
  });
}

TEST(Calls, FunctionValuesAndClosureLiterals) {
  const std::string run = "fn run(f: fn(i64) -> i64, n: i64) {\n";
  run_cases({
      {run + "let y = f(1, 2);\n}", {{"y", "i64"}}, {"2: closure `f` expects 1 argument(s), got 2"}},
      {run + "let y = f(\"s\");\n}", {{"y", "i64"}}, {"2: argument 1 of closure `f` expects `i64`, found `String`"}},
      {run + "let y = f(n);\n}", {{"y", "i64"}}, {}},
      // A value that is not a function cannot be called; one of unknown
      // type might be.
      {run + "let y = n(1);\n}", {{"y", "?"}}, {"2: cannot call a value of type `i64`"}},
      {"fn g() -> i64 { 1 }\nlet y = g()();", {{"y", "?"}}, {"2: cannot call a value of type `i64`"}},
      {"fn run(f: fn(i64) -> fn(i64) -> i64) { let y = f(1)(2); }", {{"y", "i64"}}, {}},
      // A literal in callee position takes its parameters from the
      // arguments, but a written parameter type wins.
      {"let r = (|x| x)(1);", {{"r", "i64"}}, {}},
      {"let r = (|x: i64| x)(\"s\");", {{"r", "i64"}}, {"1: argument 1 of closure `closure` expects `i64`, found `String`"}},
      {"let r = (|x, y| x)(1);", {{"r", "i64"}},
       {"1: cannot infer type of closure parameter `y`; add a type annotation or use it in a supported call context",
        "1: closure `closure` expects 2 argument(s), got 1"}},
      {"let r = (|x| -> String { x })(1);", {{"r", "String"}}, {"1: closure expects return type `String`, found `i64`"}},
  });
}

TEST(Calls, FunctionsNamedAsValues) {
  const std::string add = "fn add(a: i64, b: i64) -> i64 { a }\n";
  const std::string twice = "fn twice(f: fn(i64) -> i64, v: i64) -> i64 { v }\n";
  run_cases({
      {add + "let f = add;\nlet y = f(1, 2);", {{"f", "fn(i64, i64) -> i64"}, {"y", "i64"}}, {}},
      {add + "let f = add;\nlet y = f(1);", {{"y", "i64"}}, {"3: closure `f` expects 2 argument(s), got 1"}},
      {add + "let f = add;\nlet y = f(1, \"s\");", {{"y", "i64"}},
       {"3: argument 2 of closure `f` expects `i64`, found `String`"}},
      {add + twice + "let y = twice(add, 1);", {{"y", "i64"}},
       {"3: argument 1 of `twice` expects `fn(i64) -> i64`, found `fn(i64, i64) -> i64`"}},
      {"fn inc(v: i64) -> i64 { v }\n" + twice + "let y = twice(inc, 1);", {{"y", "i64"}}, {}},
      // An associated function is a function; a method taking `self` is
      // the function its calls run, taking the value first.
      {"struct S {}\nimpl S { fn make(a: i64) -> S { S {} } fn get(&self) -> i64 { 1 } }\nlet m = S::make;\nlet "
       "g = S::get;\nlet n = g(S {});\nlet k = g(1);",
       {{"m", "fn(i64) -> S"}, {"g", "fn(S) -> i64"}, {"n", "i64"}},
       {"6: argument 1 of closure `g` expects `S`, found `i64`"}},
      // A generic function is a function of its parameters, whatever its
      // type parameters are: they stay open, never another function's.
      {"fn id<T>(x: T) -> T { x }\nlet f = id;\nlet y = f(1, 2);", {{"f", "fn(?) -> ?"}},
       {"3: closure `f` expects 1 argument(s), got 2"}},
      {"fn first<T>(v: Vec<T>) -> T { v[1] }\n" + twice + "let y = twice(first, 1);",
       {{"y", "i64"}}, {"3: argument 1 of `twice` expects `fn(i64) -> i64`, found `fn(Vec<?>) -> ?`"}},
      {"fn id<T>(x: T) -> T { x }\n" + twice + "let y = twice(id, 1);\nlet f = id;\nlet g: fn(String) -> String = id;",
       {{"y", "i64"}, {"f", "fn(?) -> ?"}, {"g", "fn(String) -> String"}}, {}},
      {"fn pick<T>(a: T, b: T) -> T { a }\nfn both<T>(f: fn(T, T) -> T, a: T) -> T { f(a, a) }\nlet y = both(pick, "
       "2.5);",
       {{"y", "f64"}}, {}},
      // What one function given to a call gives fixes what another takes
      // (the other order, which settles only once the call is done, is
      // among the whole programs).
      {"fn id<T>(x: T) -> T { x }\nfn text<T>(x: T) -> String { \"\" }\n"
       "fn after<A, B, C>(g: fn(B) -> C, f: fn(A) -> B, x: A) -> C { g(f(x)) }\n"
       "let y = after(text, id, 1);",
       {{"y", "String"}}, {}},
      {"extern \"lua\" { fn show(a: String, ...); }\nlet f = show;", {{"f", "?"}}, {}},
      // An extern function is a Lua function too: its value has its
      // declared type.
      {"extern \"lua\" { fn tostring(v: i64) -> String; }\nlet f = tostring;\nlet g: fn(i64) -> String = f;",
       {{"f", "fn(i64) -> String"}, {"g", "fn(i64) -> String"}}, {}},
      {"extern \"lua-result\" { fn tonumber(s: String) -> Result<i64, String>; }\nlet f = tonumber;",
       {{"f", "fn(String) -> Result<i64, String>"}}, {}},
  });
}

TEST(Calls, BoundsOnUserTraits) {
  const std::string decls =
      "trait Shape { fn area(&self) -> f64; }\ntrait Named { fn name(&self) -> String; }\n"
      "struct Sq {}\nstruct Pt {}\nimpl Shape for Sq { fn area(&self) -> f64 { 1.0 } }\n"
      "fn total<T: Shape>(s: T) -> f64 { 1.0 }\n"
      "fn both<T>(s: T) where T: Shape + Named {}\n";
  run_cases({
      {decls + "fn run(p: Pt, q: Sq) { total(q); }", {}, {}},
      // Only structs and enums carry a program's impls: a number or a
      // string given for the parameter has no `area` when the body runs.
      {decls + "fn run() { total(1); total(\"s\"); total([1]); }", {},
       {"8: type `i64` does not implement trait `Shape` (required by bound `T: Shape` of `total`)",
        "8: type `String` does not implement trait `Shape` (required by bound `T: Shape` of `total`)",
        "8: type `Vec<i64>` does not implement trait `Shape` (required by bound `T: Shape` of `total`)"}},
      {decls + "fn run(p: Pt) { total(p); }", {},
       {"8: type `Pt` does not implement trait `Shape` (required by bound `T: Shape` of `total`)"}},
      // `where` bounds count as well, one report per failing bound.
      {decls + "fn run(p: Pt, q: Sq) {\n both(p);\n both(q);\n}", {},
       {"9: type `Pt` does not implement trait `Shape` (required by bound `T: Shape` of `both`)",
        "9: type `Pt` does not implement trait `Named` (required by bound `T: Named` of `both`)",
        "10: type `Sq` does not implement trait `Named` (required by bound `T: Named` of `both`)"}},
  });
}

// A value of a parameter bounded by Clone or ToString answers with its own
// method when it is a table that has one, and else is itself or its
// `tostring`: only types for which that is a copy or their text meet the
// bound.
TEST(Calls, BoundsOnCloneAndToString) {
  const std::string decls =
      "struct Plain {}\nstruct Own {}\nimpl Own { fn clone(&self) -> Own { Own {} } fn to_string(&self) -> String { \"o\" } }\n"
      "fn copy<T: Clone>(x: T) -> T { x }\nfn text<T: ToString>(x: T) -> String { \"\" }\n";
  auto refused = [](const std::string& type, const std::string& trait) {
    const std::string fn = trait == "Clone" ? "copy" : "text";
    return "6: type `" + type + "` does not implement trait `" + trait + "` (required by bound `T: " + trait +
           "` of `" + fn + "`)";
  };
  struct Case {
    std::string args;  // the body of `run`, on line 6
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"copy(1); copy(2.5); copy(true); copy(\"s\"); copy(Own {}); copy(Some(1)); copy(Some(Own {}));", {}},
      {"copy(Ok(1)); let r: Result<i64, String> = Ok(1); copy(r);", {}},
      {"text(1); text(2.5); text(true); text(\"s\"); text(Own {});", {}},
      {"copy([1]);", {refused("Vec<i64>", "Clone")}},
      {"copy(Plain {});", {refused("Plain", "Clone")}},
      // An option is its value; a result or a tuple is a table of its own
      // holding the values, shared by a clone.
      {"copy(Some([1]));", {refused("Option<Vec<i64>>", "Clone")}},
      {"copy(Ok(Own {}));", {refused("Result<Own, ?>", "Clone")}},
      {"copy([1].iter());", {refused("Iterator<i64>", "Clone")}},
      {"text(Plain {}); text([1]); text(Some(1)); text(Ok(1));",
       {refused("Plain", "ToString"), refused("Vec<i64>", "ToString"), refused("Option<i64>", "ToString"),
        refused("Result<i64, ?>", "ToString")}},
  };
  for (const Case& c : cases) {
    Program out = check_program(decls + "fn run() { " + c.args + " }");
    EXPECT_EQ(out.errors, c.errors) << c.args;
  }
  // A parameter meets the bound through its own bounds (Display gives
  // text as well).
  Program out = check_program(decls + "fn a<U: Clone + ToString>(u: U) { copy(u); text(u); }\n"
                                      "fn b<U: Display>(u: U) -> String { text(u) + u.to_string() }");
  EXPECT_EQ(out.errors, std::vector<std::string>{});
}

TEST(Calls, InsideWholePrograms) {
  const std::string add = "fn add(a: i64, b: i64) -> i64 { a }\nfn wrap<T>(a: T) -> Option<T> { Some(a) }\n";
  struct ProgramCase {
    std::string source;
    std::vector<std::string> errors;
  };
  const std::vector<ProgramCase> cases = {
      // The arguments' own diagnostics come first, whatever the callee.
      {add + "let x = add(add(1), \"s\");", {"3: function `add` expects 2 argument(s), got 1",
                                               "3: argument 2 of `add` expects `i64`, found `String`"}},
      {add + "let x = nothing(add(1));", {"3: function `add` expects 2 argument(s), got 1"}},
      {add + "let x: Option<Option<i64>> = wrap(wrap(1));\nlet y: Option<String> = wrap(wrap(1));",
       {"4: `y` annotated as `Option<String>` but initialized with `Option<Option<i64>>`"}},
      {add + "fn f() -> i64 { add(1, 2) }\nfn g() -> String { add(1, 2) }",
       {"4: expected return type `String`, found `i64`"}},
      // A function given to a call settles what an earlier one takes.
      {"fn id<T>(x: T) -> T { x }\nfn text<T>(x: T) -> String { \"\" }\n"
       "fn after<A, B, C>(g: fn(B) -> C, f: fn(A) -> B, x: A) -> C { g(f(x)) }\n"
       "let z = after(id, text, 1);\nlet w: i64 = z;",
       {"5: `w` annotated as `i64` but initialized with `String`"}},
      // A generic function given to `map` that the value inside leaves open.
      {"fn none<T, U>(x: T) -> Option<U> { None }\nfn run(o: Option<i64>) { let k = o.map(none); }",
       {"2: `none` is generic and its type parameters are not fixed here: use it as a value only where a function "
        "type is written for it, such as an annotated `let` or a parameter"}},
      {"fn f(v: Vec<i64>) -> i64 { v.iter().map(|x| x * 2).filter(|x| x > 3).count() }", {}},
      {"fn f(v: Vec<i64>) -> Vec<String> { v.iter().map(|x| x.to_string()).collect() }", {}},
      {"fn f(v: Vec<i64>) -> Vec<i64> { v.iter().map(|x| x.to_string()).collect() }",
       {"1: expected return type `Vec<i64>`, found `Vec<String>`"}},
      {"fn f(o: Option<String>) -> Option<i64> { o?.len() }", {}},
      // A field of `self` roots in `self`, mutable only under `&mut self`.
      {"struct Bag { items: Vec<i64> }\nimpl Bag {\n  fn add(&mut self) { self.items.push(1); }\n"
       "  fn look(&self) { self.items.push(1); }\n}",
       {"4: cannot call mutable method `push` on immutable binding `self`"}},
  };
  for (const auto& c : cases) {
    Program out = check_program(c.source);
    EXPECT_EQ(out.errors, c.errors) << c.source;
  }
}

TEST(Calls, FunctionValuesHaveNoFieldsOrMethods) {
  struct ProgramCase {
    std::string source;
    std::vector<std::string> errors;
  };
  const std::string tostring = "extern \"lua\" { fn tostring(v: i64) -> String; }\n";
  const std::vector<ProgramCase> cases = {
      // Typed by its declaration, an extern's value is refused what no
      // function has.
      {tostring + "let y = tostring.x;\nlet z = tostring.len();\nlet w: i64 = tostring;",
       {"2: type `fn(i64) -> String` has no field `x`", "3: type `fn(i64) -> String` has no method `len`",
        "4: `w` annotated as `i64` but initialized with `fn(i64) -> String`"}},
      {tostring + "let z = tostring + 1;", {"2: cannot apply binary `+` to `fn(i64) -> String` and `i64`"}},
      // So is a generic function's, its type parameters left open.
      {"fn id<T>(x: T) -> T { x }\nlet a = id.x;\nlet b = id.len();\nlet n: i64 = id;\nlet m = id + 1;\nlet s = id == 1;",
       {"2: type `fn(?) -> ?` has no field `x`", "3: type `fn(?) -> ?` has no method `len`",
        "4: `n` annotated as `i64` but initialized with `fn(?) -> ?`",
        "5: cannot apply binary `+` to `fn(?) -> ?` and `i64`", "6: cannot apply binary `==` to `fn(?) -> ?` and `i64`"}},
      {"fn id<T>(x: T) -> T { x }\nlet f = id;\nlet a = f.len();", {"3: type `fn(?) -> ?` has no method `len`"}},
      // A variadic function has no one type: its value stays open, but it
      // is a function all the same, with no fields or methods to reach.
      {"extern \"lua\" { fn show(a: String, ...); }\nlet a = show.x;\nlet b = show?.y;\nlet c = show?.z();",
       {"2: `show` is a function and has no field `x`", "3: `show` is a function and has no field `y`",
        "4: `show` is a function and has no method `z`"}},
      {"struct S {}\nimpl S { fn get(&self) -> i64 { 1 } }\nlet a = S::get.x;",
       {"3: type `fn(S) -> i64` has no field `x`"}},
      // A local holding an open value is asked about, as before.
      {"extern \"lua\" { fn show(a: String, ...); }\nlet f = show;\nlet a = f.len();",
       {"3: cannot infer the type of this expression; add a type annotation"}},
  };
  for (const auto& c : cases) {
    Program out = check_program(c.source);
    EXPECT_EQ(out.errors, c.errors) << c.source;
  }
}

TEST(Calls, DefinitionKeys) {
  hir::ResolvedHir h;
  h.modules.resize(2);
  h.modules[0].id = hir::ModuleId{0};
  h.modules[1].id = hir::ModuleId{1};
  h.modules[1].path.segments = {"util", "math"};
  auto def = [&](std::string name, hir::DefKind kind, std::uint32_t module) {
    hir::DefData d{std::move(name), kind, hir::DefId{static_cast<std::uint32_t>(h.defs.size())},
                   hir::ModuleId{module}};
    h.defs.push_back(d);
    return d;
  };
  const auto main = def("main", hir::DefKind::plain(hir::DefKind::Tag::Function), 0);
  const auto add = def("add", hir::DefKind::plain(hir::DefKind::Tag::Function), 1);
  const auto shape = def("Shape", hir::DefKind::plain(hir::DefKind::Tag::Struct), 1);
  // The method's own module does not matter; its owner's does.
  const auto area = def("area", hir::DefKind::method(shape.id), 0);
  const auto extern_fn = def("puts", hir::DefKind::extern_function(hir::ExternId{7}), 0);
  EXPECT_EQ(Tc::definition_key(h, main), "main");
  EXPECT_EQ(Tc::definition_key(h, add), "util::math::add");
  EXPECT_EQ(Tc::definition_key(h, area), "util::math::Shape::area");

  const hir::DefData* found = Tc::definition_for_target(h, hir::ResolvedTarget::extern_fn(hir::ExternId{7}));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, extern_fn.id);
  EXPECT_EQ(Tc::definition_for_target(h, hir::ResolvedTarget::extern_fn(hir::ExternId{8})), nullptr);
  EXPECT_EQ(Tc::definition_for_target(h, hir::ResolvedTarget::local(hir::LocalId{0})), nullptr);
  EXPECT_EQ(Tc::definition_for_target(h, hir::ResolvedTarget::def(add.id))->name, "add");
}

// ---------------------------------------------------------------- methods

TEST(Methods, StandardMethodsThroughTheirDeclarations) {
  run_cases({
      {"let s = \"a\";\nlet n = s.len();\nlet b = s.contains(\"x\");\nlet r = s.replace(\"a\", \"b\");",
       {{"n", "i64"}, {"b", "bool"}, {"r", "String"}}, {}},
      {"let s = \"a\";\nlet b = s.contains(1);", {{"b", "bool"}},
       {"2: argument 1 of `String::contains` expects `String`, found `i64`"}},
      {"let s = \"a\";\nlet r = s.repeat();", {{"r", "String"}}, {"2: method `String::repeat` expects 1 argument(s), got 0"}},
      // The iterator sources of a String take the arguments they declare;
      // the runtime reads a missing separator as nil.
      {"let s = \"a b\";\nlet w = s.split();\nlet c = s.chars(1);\nlet x = s.split(\" \", 2);",
       {{"w", "Iterator<String>"}, {"c", "Iterator<String>"}, {"x", "Iterator<String>"}},
       {"2: method `String::split` expects 1 argument(s), got 0", "3: method `String::chars` expects 0 argument(s), got 1",
        "4: method `String::split` expects 1 argument(s), got 2"}},
      {"fn run(v: Vec<String>) { let g = v.get(0); let f = v.first(); let c = v.contains(\"x\"); }",
       {{"g", "Option<String>"}, {"f", "Option<String>"}, {"c", "bool"}}, {}},
      {"fn run(v: Vec<String>) { v.push(1); }", {}, {"1: argument 1 of `Vec::push` expects `String`, found `i64`"}},
      {"let v = Vec::new();\nlet g = v.get(0);", {{"g", "Option<?>"}}, {}},
      {"fn run(m: HashMap<String, i64>) {\nm.insert(1, \"v\");\nlet g = m.get(\"k\");\n}", {{"g", "Option<i64>"}},
       {"2: argument 1 of `HashMap::insert` expects `String`, found `i64`",
        "2: argument 2 of `HashMap::insert` expects `i64`, found `String`"}},
      {"fn run(o: Option<f64>, r: Result<String, i64>) { let a = o.unwrap(); let b = r.unwrap_or(\"x\"); let c = "
       "r.is_err(); }",
       {{"a", "f64"}, {"b", "String"}, {"c", "bool"}}, {}},
  });
}

TEST(Methods, MissingMethodsAndNonIterables) {
  run_cases({
      {"fn run(v: Vec<i64>) { let m = v.map(1); }", {{"m", "?"}}, {"1: type `Vec<i64>` has no method `map`"}},
      {"fn run(o: Option<i64>) { let m = o.map(); }", {{"m", "?"}}, {"1: type `Option<i64>` is not iterable"}},
      {"let n = 1;\nlet m = n.frobnicate();", {{"m", "?"}}, {"2: type `i64` has no method `frobnicate`"}},
      {"struct P {}\nfn run(p: P) { p.nothing(); }", {}, {"2: type `P` has no method `nothing`"}},
      // A String answers its declared methods and Lua's string library.
      {"let s = \"a\";\nlet m = s.frobnicate();", {{"m", "?"}}, {"2: type `String` has no method `frobnicate`"}},
      {"let s = \"a\";\nlet m = s.sub(1, 2);\nlet u = s.upper();\nlet f = s.find(\"a\");\nlet b = s.byte();",
       {{"m", "String"}, {"u", "String"}, {"f", "?"}, {"b", "?"}}, {}},
      // An unbounded parameter has no methods at all, neither its own nor
      // a String's; a closure given to one is asked nothing of its own.
      {"fn run<T>(x: T) { let m = x.frobnicate(); }",
       {{"m", "?"}},
       {"1: type `T` has no method `frobnicate`: a type parameter without bounds has no methods"}},
      {"fn run<T>(x: T) {\nlet mut n = 0;\nx.each(|v| n += 1);\nlet k = x.len();\n}",
       {},
       {"3: type `T` has no method `each`: a type parameter without bounds has no methods",
        "4: type `T` has no method `len`: a type parameter without bounds has no methods"}},
      // A bounded one has its bounds' methods and no others, where written
      // inline or in a `where` clause, by a trait or a builtin bound.
      {"trait Named { fn name(&self) -> String; }\nfn run<T: Named>(x: T) { let m = x.missing(); let n = x.name(); }",
       {{"m", "?"}, {"n", "String"}}, {"2: type `T` has no method `missing`"}},
      {"trait A { fn a(&self) -> i64; }\ntrait B { fn b(&self) -> i64; }\nfn run<T>(x: T) where T: A + B {\nlet m = "
       "x.b();\nx.c();\n}",
       {{"m", "i64"}}, {"5: type `T` has no method `c`"}},
      {"fn run<T: Eq>(x: T) { x.is_err(); }", {}, {"1: type `T` has no method `is_err`"}},
  });
}

TEST(Methods, PrimitiveToStringAndStringMethodFacts) {
  Checked out = check("let n = 1;\nlet a = n.to_string();\nlet s = \"x\";\nlet b = s.to_string();");
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.types["a"], "String");
  EXPECT_EQ(out.types["b"], "String");
  const ast::ExprId on_string = out.calls["to_string"];
  EXPECT_TRUE(out.info.str_method_exprs.contains(on_string));
  EXPECT_TRUE(out.info.method_targets.contains(on_string));
  ASSERT_EQ(out.info.primitive_to_string_exprs.size(), 1u);
  const ast::ExprId on_int = *out.info.primitive_to_string_exprs.begin();
  EXPECT_NE(on_int, on_string);
  EXPECT_FALSE(out.info.method_targets.contains(on_int));
  EXPECT_FALSE(out.info.str_method_exprs.contains(on_int));

  // `to_string` with an argument is no conversion; the declaration then
  // has nothing to offer an integer.
  Checked bad = check("let n = true;\nlet a = n.to_string(1);");
  EXPECT_TRUE(bad.info.primitive_to_string_exprs.empty());
  EXPECT_EQ(bad.errors, std::vector<std::string>{"2: type `bool` has no method `to_string`"});
}

// A type parameter's value may be a Lua number or string, which has no
// methods: `to_string` and `clone` are marked for a run-time choice unless
// a trait of the bounds declares them.
TEST(Methods, TextAndClonesOfGenericValues) {
  {
    Checked out = check("fn run<T: ToString + Clone>(x: T) { let s = x.to_string(); let c = x.clone(); }");
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.types["s"], "String");
    EXPECT_EQ(out.types["c"], "T");
    EXPECT_TRUE(out.info.value_method_exprs.contains(out.calls["to_string"]));
    EXPECT_TRUE(out.info.value_method_exprs.contains(out.calls["clone"]));
    EXPECT_FALSE(out.info.user_method_dispatches.contains(out.calls["to_string"]));
  }
  {
    // Without the bound a call could give a list: the method is refused,
    // and typed as with the bound.
    Checked out = check("fn run<T>(x: T) { let s = x.to_string(); let c = x.clone(); }");
    EXPECT_EQ(out.errors, (std::vector<std::string>{
                              "1: type `T` has no method `to_string`: add the bound `T: ToString`",
                              "1: type `T` has no method `clone`: add the bound `T: Clone`"}));
    EXPECT_EQ(out.types["s"], "String");
    EXPECT_TRUE(out.info.value_method_exprs.contains(out.calls["to_string"]));
  }
  {
    // The bound's own method is called on the value, as any trait method.
    Checked out = check("trait Named { fn to_string(&self) -> i64; }\nfn run<T: Named>(x: T) { let s = x.to_string(); }");
    EXPECT_EQ(out.types["s"], "i64");
    EXPECT_FALSE(out.info.value_method_exprs.contains(out.calls["to_string"]));
    EXPECT_EQ(out.info.user_method_dispatches[out.calls["to_string"]], UserMethodDispatch::dynamic());
  }
  {
    // With arguments it is neither conversion.
    Checked out = check("fn run<T>(x: T) { let s = x.to_string(1); let c = x.clone(2); }");
    EXPECT_EQ(out.types["s"], "?");
    EXPECT_EQ(out.types["c"], "?");
    EXPECT_TRUE(out.info.value_method_exprs.empty());
  }
  {
    // Concrete receivers keep their own forms.
    Checked out = check("let n = 1;\nlet a = n.to_string();\nlet s = \"x\";\nlet b = s.clone();");
    EXPECT_TRUE(out.info.value_method_exprs.empty());
  }
}

TEST(Methods, UserMethodsDispatch) {
  const std::string point =
      "struct Point { x: f64 }\nimpl Point { fn dist(&self, o: Point) -> f64 { 1.0 } fn grow(&mut self) {} }\n";
  {
    Checked out = check(point + "fn run(p: Point) { let d = p.dist(p); }");
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.types["d"], "f64");
    auto dispatch = out.info.user_method_dispatches.find(out.calls["dist"]);
    ASSERT_NE(dispatch, out.info.user_method_dispatches.end());
    EXPECT_EQ(dispatch->second, UserMethodDispatch::of_static(out.defs["dist"]));
    EXPECT_FALSE(out.info.method_targets.contains(out.calls["dist"]));
  }
  {
    Checked out = check("trait Shape { fn area(&self, k: i64) -> f64; }\nfn run(s: Shape) { let a = s.area(\"x\"); }");
    EXPECT_EQ(out.types["a"], "f64");
    EXPECT_EQ(out.errors, std::vector<std::string>{"2: argument 1 of `Shape::area` expects `i64`, found `String`"});
    EXPECT_EQ(out.info.user_method_dispatches[out.calls["area"]], UserMethodDispatch::dynamic());
  }
  run_cases({
      {point + "fn run(p: Point) { let e = p.dist(); }", {{"e", "f64"}},
       {"3: method `Point::dist` expects 1 argument(s), got 0"}},
      {point + "fn run(p: Point) { let e = p.dist(1); }", {{"e", "f64"}},
       {"3: argument 1 of `Point::dist` expects `Point`, found `i64`"}},
      // Methods of trait impls and inherited default methods belong to
      // the type as well.
      {"trait Shape { fn area(&self) -> f64; fn twice(&self, k: i64) -> i64 { k } }\nstruct Sq {}\n"
       "impl Shape for Sq { fn area(&self) -> f64 { 1.0 } }\n"
       "fn run(s: Sq) {\nlet a = s.area();\nlet t = s.twice(\"x\");\n}",
       {{"a", "f64"}, {"t", "i64"}}, {"6: argument 1 of `Sq::twice` expects `i64`, found `String`"}},
      {"enum E { A, B }\nimpl E { fn code(&self) -> i64 { 1 } }\nfn run(e: E) { let c = e.code(); }", {{"c", "i64"}},
       {}},
      // The first bound that has the method answers it.
      {"trait A { fn a(&self) -> i64; }\ntrait B { fn b(&self, n: i64) -> String; }\n"
       "fn run<T: A + B>(x: T) { let r = x.b(1); let q = x.a(); }",
       {{"r", "String"}, {"q", "i64"}}, {}},
      {"trait A { fn a(&self) -> i64; }\ntrait B { fn b(&self, n: i64) -> String; }\n"
       "fn run<T: A + B>(x: T) { let r = x.b(); }",
       {{"r", "String"}}, {"3: method `B::b` expects 1 argument(s), got 0"}},
      // A generic method binds its own parameters from the arguments.
      {"struct Box2 {}\nimpl Box2 { fn keep<U>(&self, u: U) -> Option<U> {} }\n"
       "fn run(b: Box2) { let k = b.keep(\"s\"); }",
       {{"k", "Option<String>"}}, {}},
      {"trait Shape { fn area(&self) -> f64; }\nstruct Pt {}\nstruct Bx {}\n"
       "impl Bx { fn put<T: Shape>(&self, t: T) {} }\nfn run(b: Bx, p: Pt) { b.put(p); }",
       {}, {"5: type `Pt` does not implement trait `Shape` (required by bound `T: Shape` of `Bx::put`)"}},
  });
}

TEST(Methods, MutableReceivers) {
  run_cases({
      {"let v: Vec<i64> = [];\nv.push(2);", {}, {"2: cannot call mutable method `push` on immutable binding `v`"}},
      {"let mut v: Vec<i64> = [];\nv.push(2);\nlet p = v.pop();", {{"p", "Option<i64>"}}, {}},
      // Every parameter counts as mutable here.
      {"fn run(v: Vec<i64>) { v.push(1); }", {}, {}},
      {"let m: HashMap<String, i64> = {};\nm.insert(\"a\", 1);", {},
       {"2: cannot call mutable method `insert` on immutable binding `m`"}},
      {"struct P {}\nimpl P { fn grow(&mut self) {} }\nfn make() -> P {}\nlet p = make();\np.grow();\nlet mut q = make();\nq.grow();",
       {}, {"5: cannot call mutable method `grow` on immutable binding `p`"}},
      // A receiver that is no binding is never refused.
      {"fn make() -> Vec<i64> {}\nmake().push(1);", {}, {}},
  });
}

TEST(Methods, MappingOptionsAndResults) {
  Checked out = check(
      "let o = Some(1);\nlet m = o.map(|x| x);\nfn run(r: Result<String, i64>) { let n = r.map(|s| 1.5); let w = "
      "r.map(|s| s); }");
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  EXPECT_EQ(out.types["m"], "Option<i64>");
  EXPECT_EQ(out.types["n"], "Result<f64, i64>");
  EXPECT_EQ(out.types["w"], "Result<String, i64>");
  EXPECT_EQ(out.info.option_map_exprs.size(), 1u);
  EXPECT_TRUE(out.info.method_targets.contains(*out.info.option_map_exprs.begin()));

  // A function value that is not one-parameter maps to unknown, and is
  // reported: the generated code calls it with the one inner value. So is
  // one wanting another value, or no function at all.
  run_cases({
      {"fn run(o: Option<i64>, f: fn(i64, i64) -> i64) { let m = o.map(f); }", {{"m", "Option<?>"}},
       {"1: argument 1 of `Option::map` expects `fn(i64) -> ?`, found `fn(i64, i64) -> i64`"}},
      {"fn run(r: Result<String, i64>, f: fn(bool) -> i64) { let m = r.map(f); }", {{"m", "Result<i64, i64>"}},
       {"1: argument 1 of `Result::map` expects `fn(String) -> ?`, found `fn(bool) -> i64`"}},
      {"fn run(o: Option<i64>) { let m = o.map(0); }", {{"m", "Option<?>"}},
       {"1: argument 1 of `Option::map` expects `fn(i64) -> ?`, found `i64`"}},
      {"fn twice(x: f64) -> f64 { x * 2.0 }\nfn run(o: Option<i64>) { let m = o.map(twice); let s = o.map(Some); }",
       {{"m", "Option<f64>"}, {"s", "Option<Option<?>>"}}, {}},
      // A generic function is fixed by the value inside, as a closure is
      // (one that leaves a type parameter open is refused once its body is
      // done: among the whole programs).
      {"fn id<T>(x: T) -> T { x }\nfn wrap<T>(x: T) -> Option<T> { Some(x) }\n"
       "fn run(o: Option<i64>, r: Result<String, i64>) {\n"
       "let m = o.map(id); let n = r.map(wrap); }",
       {{"m", "Option<i64>"}, {"n", "Result<Option<String>, i64>"}}, {}},
  });
}

// ---------------------------------------------------------------- iterator chains

TEST(Iterators, SourcesOnListsAndStrings) {
  Checked out = check(
      "fn run(v: Vec<i64>, s: String) {\nlet a = v.iter();\nlet b = v.into_iter();\nlet c = s.chars();\n"
      "let d = s.split(1);\nlet e = v.iter::<i64>();\nlet f = v.into_iter(3);\n}");
  EXPECT_EQ(out.types["a"], "Iterator<i64>");
  EXPECT_EQ(out.types["c"], "Iterator<String>");
  EXPECT_EQ(out.types["d"], "Iterator<String>");
  EXPECT_EQ(out.types["e"], "Iterator<i64>");
  EXPECT_EQ(out.types["f"], "Iterator<i64>");
  // The runtime takes the separator's length: a number fails there.
  EXPECT_EQ(out.errors, (std::vector<std::string>{"5: argument 1 of `String::split` expects `String`, found `i64`",
                                                  "6: iterator source `iter` does not accept type arguments",
                                                  "7: iterator source `into_iter` expects no arguments"}));
  EXPECT_TRUE(out.info.str_method_exprs.contains(out.calls["chars"]));
  EXPECT_TRUE(out.info.str_method_exprs.contains(out.calls["split"]));
  EXPECT_TRUE(out.info.method_targets.contains(out.calls["split"]));
  // A source alone is no plan.
  EXPECT_TRUE(out.info.iter_plans.empty());
}

TEST(Iterators, ChainPlansUnderTheConsumingCall) {
  Checked out = check("fn run(v: Vec<i64>) {\nlet c = v.iter().map(|x| 1.5).filter(|x| true).count();\n}");
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.types["c"], "i64");
  ASSERT_EQ(out.info.iter_plans.size(), 1u);
  const auto& [id, plan] = *out.info.iter_plans.begin();
  EXPECT_EQ(id, out.calls["count"]);
  EXPECT_EQ(plan.source.kind, IterSourceKind::Iter);
  EXPECT_EQ(plan.source.item, "i64");
  ASSERT_EQ(plan.adapters.size(), 2u);
  EXPECT_EQ(plan.adapters[0].kind, IterAdapterKind::Map);
  EXPECT_EQ(plan.adapters[0].input, "i64");
  EXPECT_EQ(plan.adapters[0].output, "f64");
  EXPECT_EQ(plan.adapters[1].kind, IterAdapterKind::Filter);
  EXPECT_EQ(plan.adapters[1].input, "f64");
  EXPECT_EQ(plan.item, "f64");
  EXPECT_EQ(plan.result, "i64");
  EXPECT_EQ(plan.consumer, IterConsumerKind::Count);
}

TEST(Iterators, AChainHeldInALocalIsConsumedTwice) {
  Checked out = check(
      "fn run(s: String) {\nlet it = s.chars().enumerate();\nlet a = it.count();\nlet b = it.collect();\n}");
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.types["it"], "Iterator<(i64, String)>");
  EXPECT_EQ(out.types["b"], "Vec<(i64, String)>");
  ASSERT_EQ(out.info.iter_plans.size(), 2u);
  const IterPlan& counted = out.info.iter_plans.at(out.calls["count"]);
  const IterPlan& collected = out.info.iter_plans.at(out.calls["collect"]);
  EXPECT_EQ(counted.source, collected.source);
  EXPECT_EQ(counted.adapters, collected.adapters);
  EXPECT_EQ(counted.source.kind, IterSourceKind::Chars);
  ASSERT_EQ(counted.adapters.size(), 1u);
  EXPECT_EQ(counted.adapters[0].output, "(i64, String)");
  EXPECT_EQ(collected.consumer, IterConsumerKind::Collect);
  EXPECT_EQ(collected.result, "Vec<(i64, String)>");
}

TEST(Iterators, AdaptersAndConsumers) {
  const std::string head = "fn run(v: Vec<i64>, s: Vec<String>, n: i64) {\n";
  auto body = [&](const std::string& line) { return head + line + "\n}"; };
  run_cases({
      // adapters
      {body("let a = v.iter().map(1);"), {{"a", "Iterator<?>"}}, {"2: iterator map argument must be a closure"}},
      {body("let a = v.iter().map(|x, y| x);"), {{"a", "Iterator<i64>"}},
       {"2: iterator map closure expects 1 parameter, found 2"}},
      {body("let a = v.iter().map();"), {{"a", "Iterator<?>"}}, {"2: iterator adapter `map` has invalid arguments"}},
      {body("let a = v.iter().map::<i64>(|x| x);"), {{"a", "Iterator<i64>"}},
       {"2: iterator method `map` does not accept explicit type arguments"}},
      {body("let a = v.iter().filter(|x| 1);"), {{"a", "Iterator<i64>"}},
       {"2: iterator filter predicate must be `bool`, found `i64`"}},
      {body("let a = v.iter().filter(|x, y| true);"), {{"a", "Iterator<i64>"}},
       {"2: iterator filter closure expects 1 parameter, found 2"}},
      {body("let a = v.iter().filter(n);"), {{"a", "Iterator<i64>"}}, {"2: iterator filter argument must be a closure"}},
      {body("let a = v.iter().filter_map(|x| -> Option<String> { None });"), {{"a", "Iterator<String>"}}, {}},
      {body("let a = v.iter().filter_map(|x| 1);"), {{"a", "Iterator<?>"}},
       {"2: iterator filter_map closure must return `Option<_>`, found `i64`"}},
      {body("let a = v.iter().filter_map(|x| -> _ { 1 });"), {{"a", "Iterator<?>"}},
       {"2: iterator filter_map argument must be a closure"}},
      {body("let a = v.iter().filter_map(|x, y| -> Option<i64> { None });"), {{"a", "Iterator<i64>"}},
       {"2: iterator filter_map closure expects 1 parameter, found 2"}},
      {body("let a = v.iter().enumerate(1);"), {{"a", "Iterator<?>"}},
       {"2: iterator adapter `enumerate` has invalid arguments"}},
      {body("let a = s.iter().take(2.5);"), {{"a", "Iterator<String>"}},
       {"2: iterator take count must be `i64`, found `f64`"}},
      {body("let a = s.iter().skip(-1);"), {{"a", "Iterator<String>"}},
       {"2: iterator skip count must be non-negative"}},
      {body("let a = s.iter().take(n).skip(0).rev();"), {{"a", "Iterator<String>"}}, {}},
      // consumers
      {body("let c = v.iter().count(1);"), {{"c", "?"}}, {"2: iterator consumer `count` has invalid arguments"}},
      {body("let c = v.iter().fold(0);"), {{"c", "?"}}, {"2: iterator consumer `fold` has invalid arguments"}},
      // An integer start that the closure turns into floats folds to a float;
      // integers stay integers.
      {body("let c = v.iter().fold(0, |a, x| 1.5);"), {{"c", "f64"}}, {}},
      {body("let c = v.iter().fold(0, |a, x| a + x);"), {{"c", "i64"}}, {}},
      {body("let c = v.iter().fold(0, |a, x| \"s\");"), {{"c", "i64"}},
       {"2: iterator fold closure must return accumulator type `i64`, found `String`"}},
      {body("let c = v.iter().fold(\"\", 1);"), {{"c", "String"}}, {"2: iterator fold second argument must be a closure"}},
      {body("let c = v.iter().fold(0, |a, b, x| a);"), {{"c", "i64"}},
       {"2: iterator fold closure expects 2 parameters, found 3"}},
      {body("let c = v.iter().any(|x| true);\nlet d = v.iter().all(|x| x);"), {{"c", "bool"}, {"d", "bool"}},
       {"3: iterator all predicate must be `bool`, found `i64`"}},
      {body("let c = v.iter().any(|a, b| 1);"), {{"c", "bool"}},
       {"2: iterator any argument must be a one-parameter closure", "2: iterator any predicate must be `bool`, found `i64`"}},
      {body("let c = s.iter().find(n);"), {{"c", "Option<String>"}},
       {"2: iterator find argument must be a one-parameter closure"}},
      {body("let c = s.iter().next();\nlet d = s.iter().contains(\"x\");"), {{"c", "Option<String>"}, {"d", "bool"}}, {}},
      // collect and its target
      {body("let c = v.iter().collect::<Vec<_>>();"), {{"c", "Vec<i64>"}}, {}},
      {body("let c = v.iter().collect::<Vec<f64>>();"), {{"c", "Vec<f64>"}}, {}},
      {body("let c = v.iter().collect::<Vec<String>>();"), {{"c", "Vec<String>"}},
       {"2: collect target element type `String` is incompatible with iterator item `i64`"}},
      {body("let c = v.iter().collect::<HashMap<String, i64>>();"), {{"c", "Vec<?>"}},
       {"2: iterator collect target must be `Vec<_>`, found `HashMap<String, i64>`"}},
      {body("let c = v.iter().collect::<String, i64>();"), {{"c", "Vec<i64>"}}, {}},
  });
}

// A generic function given to a step is called with the items: they fix
// its type parameters, and its bounds are held to them.
TEST(Iterators, GenericFunctionsAreFixedByTheItems) {
  const std::string fns =
      "fn id<T>(x: T) -> T { x }\nfn wrap<T>(x: T) -> Option<T> { Some(x) }\n"
      "fn add<T: Add>(a: T, b: T) -> T { a + b }\n";
  run_cases({
      {fns + "fn run(v: Vec<f64>) { let a = v.iter().map(id).collect(); let b = v.iter().filter_map(wrap).next(); "
             "let c = v.iter().fold(0.5, add); }",
       {{"a", "Vec<f64>"}, {"b", "Option<f64>"}, {"c", "f64"}}, {}},
      {"trait Shape { fn area(&self) -> i64; }\nfn area_of<T: Shape>(s: T) -> i64 { s.area() }\n"
       "fn run(v: Vec<i64>) { let a = v.iter().map(area_of).count(); }",
       {{"a", "i64"}},
       {"3: type `i64` does not implement trait `Shape` (required by bound `T: Shape` of `area_of`)"}},
  });
}

TEST(Iterators, BadStepsStillExtendTheChain) {
  Checked out = check("fn run(v: Vec<i64>) {\nlet c = v.iter().map().count();\nlet d = v.iter().rev().count(2);\n}");
  EXPECT_EQ(out.errors, (std::vector<std::string>{"2: iterator adapter `map` has invalid arguments",
                                                  "3: iterator consumer `count` has invalid arguments"}));
  ASSERT_EQ(out.info.iter_plans.size(), 1u);
  const IterPlan& plan = out.info.iter_plans.begin()->second;
  ASSERT_EQ(plan.adapters.size(), 1u);
  EXPECT_EQ(plan.adapters[0].output, "?");
  EXPECT_EQ(plan.item, "?");
}

TEST(Iterators, ClosureArgumentsRunInsideTheFusedLoop) {
  // The closures of iterator methods and of `map` on an Option are
  // inlined into the caller's loop, so they may update its mutable locals;
  // a closure called through a value may not.
  run_cases({
      {"fn run(v: Vec<i64>) {\nlet mut total = 0;\nlet n = v.iter().map(|x| { total += x; x }).count();\n}", {{"n", "i64"}},
       {}},
      {"fn run(o: Option<i64>) {\nlet mut total = 0;\nlet m = o.map(|x| { total += x; x });\n}",
       {{"m", "Option<i64>"}}, {}},
      {"let mut total = 0;\nlet r = (|x: i64| { total += x; x })(1);", {{"r", "i64"}},
       {"2: mutable capture of `total` is only supported in a fused iterator consumer"}},
  });
}

// A loop over a consuming call keeps the call's plan: the call still has
// to build the value the loop walks.
TEST(Iterators, LoopPlansNeverReplaceConsumerPlans) {
  Checked out = check("fn run(s: String) {\nlet w = s.split(\",\").collect();\nlet m = s.chars().map(|c| c);\n}");
  const ast::ExprId collect = out.calls["collect"];
  const ast::ExprId map = out.calls["map"];
  ASSERT_EQ(out.info.iter_plans.at(collect).consumer, IterConsumerKind::Collect);

  const std::vector<ast::Item> no_items;
  hir::ResolvedHir no_program;
  no_program.modules.emplace_back();
  Tc tc(no_items, no_program);
  tc.info = out.info;
  auto list_source = IterDraft::from_source(IterSource{"String", {}, IterSourceKind::Vec});
  tc.finish_iter_plan(list_source, IterConsumerKind::ForBody, collect, {}, Ty::string(), Ty::unit());
  EXPECT_EQ(tc.info.iter_plans.at(collect).consumer, IterConsumerKind::Collect);
  EXPECT_EQ(tc.info.iter_plans.at(collect).source.kind, IterSourceKind::Split);

  // A loop over an adapter chain records its own plan.
  auto chars = IterDraft::from_source(IterSource{"String", {}, IterSourceKind::Chars});
  tc.finish_iter_plan(chars, IterConsumerKind::ForBody, map, {}, Ty::string(), Ty::unit());
  EXPECT_EQ(tc.info.iter_plans.at(map).consumer, IterConsumerKind::ForBody);
  // A consumer replaces whatever was recorded before under its id.
  tc.finish_iter_plan(chars, IterConsumerKind::Count, map, {}, Ty::string(), Ty::i64());
  EXPECT_EQ(tc.info.iter_plans.at(map).consumer, IterConsumerKind::Count);
  // Nothing to fuse without a chain.
  tc.finish_iter_plan(nullptr, IterConsumerKind::ForBody, ast::ExprId{0, 999999}, {}, Ty::string(), Ty::unit());
  EXPECT_FALSE(tc.info.iter_plans.contains(ast::ExprId{0, 999999}));
}

TEST(Iterators, LoopsOverChainsAndConsumingCalls) {
  // The loop over a collected split keeps the collect plan; the loop over
  // an adapter chain and over a list get loop plans.
  Program out = check_program(
      "fn f(s: String, v: Vec<i64>) {\n"
      "  for w in s.split(\",\").collect() { }\n"
      "  for x in v.iter().map(|x| x + 1) { }\n"
      "  for y in v { }\n"
      "}");
  ASSERT_TRUE(out.errors.empty()) << out.errors.front();
  std::vector<std::pair<IterSourceKind, IterConsumerKind>> plans;
  for (const auto& [id, plan] : out.info.iter_plans) plans.emplace_back(plan.source.kind, plan.consumer);
  EXPECT_EQ(plans, (std::vector<std::pair<IterSourceKind, IterConsumerKind>>{
                       {IterSourceKind::Split, IterConsumerKind::Collect},
                       {IterSourceKind::Iter, IterConsumerKind::ForBody},
                       {IterSourceKind::Vec, IterConsumerKind::ForBody}}));
}

TEST(Iterators, LongChainsArePlannedWhole) {
  // A chain as long as a generated program may write: every adapter in
  // the plan, in order, without exhausting the stack on the way.
  constexpr int kSteps = 3000;
  std::string chain = "v.iter()";
  for (int i = 0; i < kSteps; ++i) chain += i % 2 == 0 ? ".map(|x| x + 1)" : ".filter(|x| x > 0)";
  Program out = check_program("fn f(v: Vec<i64>) -> i64 { " + chain + ".count() }");
  ASSERT_TRUE(out.errors.empty()) << out.errors.front();
  ASSERT_EQ(out.info.iter_plans.size(), 1u);
  const IterPlan& plan = out.info.iter_plans.begin()->second;
  ASSERT_EQ(plan.adapters.size(), static_cast<std::size_t>(kSteps));
  EXPECT_EQ(plan.adapters.front().kind, IterAdapterKind::Map);
  EXPECT_EQ(plan.adapters.back().kind, IterAdapterKind::Filter);
}

// An iterator of unknown origin, such as a value written `Iter<T>`, is
// typed like any other but never planned: there is no chain to fuse.
TEST(Iterators, IteratorsWithoutAChainAreTypedButNotPlanned) {
  const std::map<std::string, Ty> opaque = {{"it", Ty::iterator(Ty::i64(), nullptr)}};
  Checked out = check(
      "fn run(it: Vec<i64>) {\nlet a = it.map(|x| 1.5);\nlet b = it.filter(|x| 1).count();\nlet c = it.next();\n"
      "let d = it.enumerate().collect();\n}",
      opaque);
  EXPECT_EQ(out.types["a"], "Iterator<f64>");
  EXPECT_EQ(out.types["b"], "i64");
  EXPECT_EQ(out.types["c"], "Option<i64>");
  EXPECT_EQ(out.types["d"], "Vec<(i64, i64)>");
  EXPECT_EQ(out.errors, std::vector<std::string>{"3: iterator filter predicate must be `bool`, found `i64`"});
  EXPECT_TRUE(out.info.iter_plans.empty());
}

}  // namespace
// A default body knows `self` only through its trait: the trait's own
// methods type as declared (an annotation `()` shows the type), anything
// else is reported like on any trait object.
TEST(Methods, DefaultTraitBodiesSeeSelfAsTheTrait) {
  struct DefaultCase {
    std::string source;
    std::vector<std::string> errors;
  };
  const std::vector<DefaultCase> cases = {
      {"trait Speak {\n fn sound(&self) -> String;\n fn loud(&self) -> String { let u = self.sound().to_uppercase(); "
       "let t: () = u; u + \"!\" }\n}",
       {"3: `t` annotated as `()` but initialized with `String`"}},
      {"trait Count<T> {\n fn take(&mut self) -> Option<T>;\n fn skip_one(&mut self) -> bool { let t: () = "
       "self.take(); true }\n}",
       {"3: `t` annotated as `()` but initialized with `Option<T>`"}},
      {"trait Speak {\n fn sound(&self) -> String;\n fn odd(&self) -> i64 { self.missing(); 1 }\n}",
       {"3: type `dyn Speak` has no method `missing`"}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_program(c.source).errors, c.errors) << c.source;
}

}  // namespace kez::typeck
