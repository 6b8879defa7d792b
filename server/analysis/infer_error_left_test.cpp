#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/infer_case_support.hpp"

namespace kez::analysis {
namespace {

using testing::InferredBody;
using testing::InferredFile;

// Every finding of `f`'s body, the names' included.
std::vector<std::string> all_findings_of(const std::string& source) {
  const InferredFile file(source);
  const InferredBody* b = file.body("f");
  if (b == nullptr) return {"no body f"};
  return testing::findings_of(file, *b);
}

const std::string asked = "refused: cannot infer the type of this expression; add a type annotation @";

// An error that leaves a value unknown is the one finding about it: what
// is read out of the value, computed from it or bound to it is asked
// nothing more, as kezc asks nothing more. Each source is paired with one
// where no error leaves the value unknown, which is still asked about, so
// the silence is the error's doing.
TEST(InferErrorLeft, ValuesAnErrorLeftUnknownAreNotAskedAbout) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> findings;
  };
  const std::string around = "struct P { x: i64 }\nfn pick<T>(a: T, b: T) -> T { a }\n";
  const Case cases[] = {
      // The control: a Lua string function's result has no type kezc knows.
      {"no error: a value kezc knows no type of",
       "fn f(s: String) { let v = s.find(\" \"); let n = v.len(); }", {asked + "v"}},
      {"a call of a name that resolves to nothing",
       "fn f() -> Result<i64, String> { let v = zq_nothing(); let w = v?; let n = v.len(); for x in v { x.go(); } "
       "let m = w.size(); Ok(1) }",
       {"unresolved zq_nothing @zq_nothing"}},
      {"a path through a module that is not there",
       "fn f() { let v = geo::make(); let q = v; let n = q.len() + v.x.len(); }",
       {"unresolved geo::make @geo::make"}},
      {"a struct literal of a type that is not there",
       "fn f() { let p = Pointt { x: 1 }; let n = p.norm(); }", {"unresolved Pointt @Pointt { x: 1 }"}},
      // The parameter's type is refused where the signature writes it.
      {"a parameter of a type that is not there",
       "fn f(p: Pointt) { let q = p.x; let n = q.len(); let r = p; r.norm(); }", {}},
      {"a variant that is not there, matched",
       "fn f(o: Option<i64>) { match o { Shape::Circle(r) => r.area(), _ => 0 }; }",
       {"unresolved Shape::Circle @Shape::Circle(r)"}},
      {"a generic call refused for its arguments",
       "fn f() { let m = pick(1, \"s\"); let n = m.len(); }", {"mismatch in argument 2: i64 / String @\"s\""}},
      {"a method that is not there",
       "fn f(p: P) { let m = p.nope(); let n = m.len(); let k = m?; }", {"unknown method nope on P @p.nope()"}},
      // A bound naming no trait is refused where it is written; which
      // methods it promises cannot be told.
      {"a bound that names no trait", "fn f<T: Shapee>(t: T) { let a = t.area(); let b = a.len(); }", {}},
      {"a bound in a `where` that names no trait",
       "fn f<T>(t: T) where T: Shapee { let a = t.area(); }", {}},
      // A written type that names nothing is refused where it is written.
      {"a local's written trait object of a trait that is not there",
       "struct Q { y: i64 }\nfn f(c: bool) { let z: &dyn Shapee = if c { P { x: 1 } } else { Q { y: 2 } }; "
       "let a = z.area(); }",
       {}},
      {"a call of a function whose result names nothing",
       "fn make() -> Pointt { 1 }\nfn f() { let p = make(); let n = p.norm(); }", {}},
      {"a field whose type names nothing",
       "struct H { p: Pointt }\nfn f(h: H) { let n = h.p.norm(); let q = h.p; q.go(); }", {}},
      {"no bound at all", "fn f<T>(t: T) { let a = t.area(); }",
       {"refused: type `T` has no method `area`: a type parameter without bounds has no methods @t.area()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(all_findings_of(around + c.source), c.findings);
  }
}

// A method of an impl whose type names nothing: its `self` is what the
// impl's refused type left unknown, and so is all read out of it.
TEST(InferErrorLeft, SelfOfAnImplForATypeThatIsNotThere) {
  const InferredFile file(
      "enum K { A, B { size: i64 } }\ntrait Pr { fn cost(&self) -> i64; }\nimpl Pr for Itemm {\n"
      "    fn cost(&self) -> i64 { match self.kind { K::B { size } => size + self.qty, _ => 0 } }\n}\n");
  const InferredBody* cost = nullptr;
  for (const auto& [id, b] : file.bodies()) {
    const Definition* def = file.map().definition(id);
    ASSERT_NE(def, nullptr);
    const Definition* impl = def->owner ? file.map().definition(*def->owner) : nullptr;
    if (def->name == "cost" && impl != nullptr && impl->kind == DefinitionKind::Impl) cost = &b;
  }
  ASSERT_NE(cost, nullptr);
  EXPECT_EQ(testing::findings_of(file, *cost), std::vector<std::string>{});
}

// kezc refuses `?` on a value it knows no type of, but not on one an
// earlier error left so.
TEST(InferErrorLeft, TryOnAValueAnErrorLeftUnknown) {
  EXPECT_EQ(all_findings_of("fn f() -> Option<i64> { let v = zq_nothing(); let w = v?; Some(w) }"),
            std::vector<std::string>{"unresolved zq_nothing @zq_nothing"});
  const std::vector<std::string> control =
      all_findings_of("fn f(s: String) -> Option<i64> { let v = s.find(\" \"); let w = v?; Some(1) }");
  ASSERT_EQ(control.size(), 1u);
  EXPECT_NE(control[0].find("@v"), std::string::npos) << control[0];
}

}  // namespace
}  // namespace kez::analysis
