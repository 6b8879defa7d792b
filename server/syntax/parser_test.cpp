// The editor parser: tree shapes and errors for items, expressions and
// recovery, where trivia land, deep input, and the whole corpus of programs
// the compiler accepts.
#include "server/syntax/parser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/syntax/syntax_test_support.hpp"
#include "tests/support/paths.hpp"

namespace kez::syntax {
namespace {

using testing::errors_text;
using testing::joined_text;
using testing::shape;

// One input text with the tree and the errors the parser must give for it. The tree is written as
// Node(children) with tokens by their text, and trivia are left out: `let x = 1` shows its four
// tokens without the blanks, and a text that is just an open block comment gives a bare
// SourceFile().
struct ShapeCase {
  const char* text;
  const char* shape;
  // Offsets count from the start of the text, and an error at the end of input lies one past the
  // last byte: `struct S` is 8 bytes long and both of its errors stand at 8. The whole string is
  // compared, so the number, order and wording of the errors are fixed along with their places.
  const char* errors;  // "offset code message; ..."
};

// Runs a table of cases through the parser. The checks are EXPECT, not ASSERT, so a wrong tree
// does not hide a wrong error list, and one failing case does not stop the cases after it.
void check_cases(const std::vector<ShapeCase>& cases) {
  for (const ShapeCase& c : cases) {
    // All cases share the same three check lines, so without the trace a failure would not say
    // which text it came from.
    SCOPED_TRACE(c.text);
    Parse p = parse_source_file(c.text);
    EXPECT_EQ(shape(p.root), c.shape);
    EXPECT_EQ(errors_text(p.errors), c.errors);
    // The shape leaves trivia out, so a lost or doubled blank or comment would pass the check
    // above. Joining the tokens back into the input catches that, also for texts with errors.
    EXPECT_EQ(joined_text(p.root), c.text);
  }
}

// Covers declarations and what the tree looks like when one is broken. An attribute becomes a
// child of the item it precedes, as in `#[fn] fn f() {}`; where no item follows, as in `#[x]`, it
// stays directly under SourceFile and an error is reported.
TEST(ParserTest, ItemsAttributesAndTheirErrors) {
  // Two kinds of recovery show up in the table. A missing token is reported but adds nothing to
  // the tree: in `fn f(a: int {}` the absent `)` is reported at the `{`, offset 12, and that brace
  // still opens the body. A token that cannot be used goes into an ErrorNode and parsing resumes
  // after it: in `#[inline] let x = 1;` the `let` is wrapped, and `x = 1;` is then read as an
  // assignment. One slip can therefore bring follow-on errors, and these are pinned too.
  check_cases({
      {"", "SourceFile()", ""},
      {"struct S", "SourceFile(StructDecl(struct S FieldList()))",
       "8 1 expected `{`, found `<eof>`; 8 5 expected `}`, found `<eof>`"},
      {"fn f(a: int {}", "SourceFile(FnDecl(fn f ( ParamDecl(a : PathType(int)) Block({ })))",
       "12 5 expected `)`, found `{`"},
      {"#[inline] let x = 1;",
       "SourceFile(Attribute(# [ MetaItem(inline) ]) ErrorNode(let) "
       "ExprStmt(AssignExpr(PathExpr(x) = LiteralExpr(1)) ;))",
       "10 4 outer attributes currently require an item"},
      // After attributes, `pub` starts an item whatever follows it.
      {"#[x] pub let", "SourceFile(Attribute(# [ MetaItem(x) ]) pub ErrorNode(let))",
       "9 4 expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `let`"},
      {"#[x]", "SourceFile(Attribute(# [ MetaItem(x) ]))", "4 4 outer attributes currently require an item"},
      {"pub pub fn f() {}", "SourceFile(pub ErrorNode(pub) FnDecl(fn f ( ) Block({ })))",
       "4 4 expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `pub`"},
      {"annotation Tag(name: string);",
       "SourceFile(AnnotationDecl(annotation Tag ( ParamDecl(name : PathType(string)) ) ;))", ""},
      {"let annotation = 1;", "SourceFile(LetStmt(let annotation = LiteralExpr(1) ;))", ""},
      {"fn g() { annotation(1); }",
       "SourceFile(FnDecl(fn g ( ) Block({ ExprStmt(CallExpr(PathExpr(annotation) ArgList(( LiteralExpr(1) ))) ;) })))",
       ""},
      {"annotation(1);",
       "SourceFile(AnnotationDecl(annotation ( ParamDecl(PathType())) ExprStmt(LiteralExpr(1)) ExprStmt(ErrorNode()) ;))",
       "10 1 expected identifier, found `(`; 11 1 expected identifier, found `<int>`; "
       "11 1 expected `:`, found `<int>`; 11 1 expected identifier, found `<int>`; "
       "11 5 expected `)`, found `<int>`; 11 1 expected `;`, found `<int>`; 12 1 expected expression, found `)`"},
      {"annotation (x: i64);", "SourceFile(AnnotationDecl(annotation ( ParamDecl(x : PathType(i64)) ) ;))",
       "11 1 expected identifier, found `(`"},
      {"impl Foo<T { fn f() {} }", "SourceFile(ImplDecl(impl Foo < T { fn f ( ) { } }))",
       "24 5 unterminated `<...>`; 24 1 expected `{`, found `<eof>`; 24 5 expected `}`, found `<eof>`"},
      {"extern \"lua\" { fn print(fmt: string, ...); }",
       "SourceFile(ExternBlock(extern \"lua\" { ExternFnDecl(fn print ( ParamDecl(fmt : PathType(string)) , .. . ) ;) }))",
       ""},
      // Without its `{` an extern block ends where it stands, and the
      // declaration after it is read as the file's own item.
      {"extern fn f() -> i64;\nlet x = 1;",
       "SourceFile(ExternBlock(extern) FnDecl(fn f ( ) -> PathType(i64) Block(ExprStmt(ErrorNode(;)) "
       "LetStmt(let x = LiteralExpr(1) ;))))",
       "7 1 expected `{`, found `fn`; 20 1 expected `{`, found `;`; 20 1 expected expression, found `;`; "
       "32 5 expected `}`, found `<eof>`"},
      // A run of tokens no declaration starts is reported at its first.
      {"extern { 1 2 3 fn f(); }",
       "SourceFile(ExternBlock(extern { ExternFnDecl(ParamDecl(PathType())) ErrorNode(1) "
       "ExternFnDecl(ParamDecl(PathType())) ErrorNode(2) ExternFnDecl(ParamDecl(PathType())) ErrorNode(3) "
       "ExternFnDecl(fn f ( ) ;) }))",
       "9 1 expected `fn`, found `<int>`; 9 1 expected identifier, found `<int>`; 9 1 expected `(`, found `<int>`; "
       "9 1 expected identifier, found `<int>`; 9 1 expected `:`, found `<int>`; 9 1 expected identifier, found "
       "`<int>`; 9 5 expected `)`, found `<int>`; 9 1 expected `;`, found `<int>`"},
      {"extern { fn f<T>(x: T) -> T where T: Copy; }",
       "SourceFile(ExternBlock(extern { ExternFnDecl(fn f < T > ( ParamDecl(x : PathType(T)) ) -> PathType(T) "
       "WhereClause(where T : Copy) ;) }))",
       ""},
      {"#[cfg(feature = \"x\")] fn f() {}",
       "SourceFile(FnDecl(Attribute(# [ MetaItem(cfg ( MetaItem(feature = MetaValue(\"x\")) )) ]) fn f ( ) Block({ })))",
       ""},
      {"#[true] fn f() {}", "SourceFile(FnDecl(Attribute(# [ MetaItem(true) ]) fn f ( ) Block({ })))", ""},
      {"#[a::true] fn f() {}",
       "SourceFile(Attribute(# [ MetaItem(a ::)) ErrorNode(true) ExprStmt(ErrorNode(])) FnDecl(fn f ( ) Block({ })))",
       "5 1 expected attribute identifier; 5 5 expected `]`, found `true`; "
       "5 4 outer attributes currently require an item; 9 1 expected expression, found `]`"},
      {"#[fn] fn f() {}", "SourceFile(FnDecl(Attribute(# [ MetaItem(fn) ]) fn f ( ) Block({ })))", ""},
      {"#[x = -1] fn f() {}",
       "SourceFile(Attribute(# [ MetaItem(x = MetaValue(ErrorNode(-)))) ErrorNode(1) ExprStmt(ErrorNode(])) "
       "FnDecl(fn f ( ) Block({ })))",
       "6 1 attribute value must be a literal, path, or homogeneous list; 7 5 expected `]`, found `<int>`; "
       "7 4 outer attributes currently require an item; 8 1 expected expression, found `]`"},
      {"use a::b::{c as d, e};", "SourceFile(UseDecl(use a :: b :: { c as d , e } ;))", ""},
      {"use a::b as c;", "SourceFile(UseDecl(use a :: b as c ;))", ""},
      {"use a::{b::c};",
       "SourceFile(UseDecl(use a :: { b) ExprStmt(ErrorNode(::)) ExprStmt(PathExpr(c)) ExprStmt(ErrorNode(}) ;))",
       "9 5 expected `}`, found `::`; 9 1 expected `;`, found `::`; 9 1 expected expression, found `::`; "
       "12 1 expected expression, found `}`"},
      {"fn f(&x: int) {}", "SourceFile(FnDecl(fn f ( & ParamDecl(x : PathType(int)) ) Block({ })))",
       "6 1 expected `self`, found `<ident>`"},
      {"fn f(&mut self, x: &mut dyn T) -> !;",
       "SourceFile(FnDecl(fn f ( & mut self , ParamDecl(x : RefType(& mut dyn PathType(T))) ) -> NeverType(!) "
       "Block(ExprStmt(ErrorNode(;)))))",
       "35 1 expected `{`, found `;`; 35 1 expected expression, found `;`; 36 5 expected `}`, found `<eof>`"},
      {"struct P<T: a::B<C> + D> where T: E { pub x: fn(T) -> (), y: (T,) }",
       "SourceFile(StructDecl(struct P GenericParams(< GenericParam(T : a :: B < C > + D) >) WhereClause(where T : E) "
       "FieldList({ FieldDecl(pub x : FnType(fn ( PathType(T) ) -> TupleType(( )))) , "
       "FieldDecl(y : TupleType(( PathType(T) , ))) })))",
       ""},
      {"enum E { A, B(int, T), #[x] C { f: int } }",
       "SourceFile(EnumDecl(enum E VariantList({ EnumVariant(A) , EnumVariant(B ( PathType(int) , PathType(T) )) , "
       "EnumVariant(Attribute(# [ MetaItem(x) ]) C FieldList({ FieldDecl(f : PathType(int)) })) })))",
       ""},
      {"trait T { fn a(self); fn b() {} }",
       "SourceFile(TraitDecl(trait T { TraitMethodSig(fn a ( self ) ;) TraitMethodSig(fn b ( ) Block({ })) }))", ""},
      {"fn f() { for x y {} }", "SourceFile(FnDecl(fn f ( ) Block({ ForStmt(for x PathExpr(y) Block({ })) })))",
       "15 1 expected `in`, found `<ident>`"},
      {"fn f() {} $", "SourceFile(FnDecl(fn f ( ) Block({ })) ExprStmt(ErrorNode($)))",
       "10 1 unknown character; 10 1 expected expression, found `<unknown>`"},
      {"\"abc", "SourceFile(ExprStmt(LiteralExpr(\"abc)))", "0 2 unterminated string"},
      {"/* open", "SourceFile()", "0 3 unterminated block comment"},
      {"lua! { x", "SourceFile(LuaStmt(lua! { x))", "0 1 unterminated lua block"},
  });
}

// Covers how operators group, then statements, postfix forms, patterns and recovery inside them.
// Assignment groups to the right, while `-`, `<` and `..` group to the left. A range binds tighter
// than `<` and looser than `+`, so `a < b..c` compares with a range and `a + b..c` starts the
// range at the sum.
TEST(ParserTest, PrecedenceAndRecovery) {
  // The struct literal cases depend on context. In an `if` condition, `S {` does not start a
  // literal, because the brace must open the body: `if x == S { a: 1 } {}` ends its condition at
  // `S`, reads `a`, `:` and `1` as block contents, and reports the colon at offset 13. Parentheses
  // lift the restriction, as `if (S { a: 1 }) == s {}` shows. Changing either rule alters which
  // brace the body starts at.
  check_cases({
      {"a = b = c", "SourceFile(ExprStmt(AssignExpr(PathExpr(a) = AssignExpr(PathExpr(b) = PathExpr(c)))))", ""},
      {"a -= b", "SourceFile(ExprStmt(AssignExpr(PathExpr(a) -= PathExpr(b))))", ""},
      {"a - b - c", "SourceFile(ExprStmt(BinExpr(BinExpr(PathExpr(a) - PathExpr(b)) - PathExpr(c))))", ""},
      {"a < b < c", "SourceFile(ExprStmt(BinExpr(BinExpr(PathExpr(a) < PathExpr(b)) < PathExpr(c))))", ""},
      {"a ?? b || c", "SourceFile(ExprStmt(BinExpr(PathExpr(a) ?? BinExpr(PathExpr(b) || PathExpr(c)))))", ""},
      {"a * b + c % d",
       "SourceFile(ExprStmt(BinExpr(BinExpr(PathExpr(a) * PathExpr(b)) + BinExpr(PathExpr(c) % PathExpr(d)))))", ""},
      {"a < b..c", "SourceFile(ExprStmt(BinExpr(PathExpr(a) < RangeExpr(PathExpr(b) .. PathExpr(c)))))", ""},
      {"a + b..c", "SourceFile(ExprStmt(RangeExpr(BinExpr(PathExpr(a) + PathExpr(b)) .. PathExpr(c))))", ""},
      {"a..b..=c", "SourceFile(ExprStmt(RangeExpr(RangeExpr(PathExpr(a) .. PathExpr(b)) ..= PathExpr(c))))", ""},
      {"x in xs && y", "SourceFile(ExprStmt(BinExpr(BinExpr(PathExpr(x) in PathExpr(xs)) && PathExpr(y))))", ""},
      {"-a.b()?", "SourceFile(ExprStmt(UnaryExpr(- TryExpr(MethodCallExpr(PathExpr(a) . b ArgList(( ))) ?))))", ""},
      {"!-x + 1", "SourceFile(ExprStmt(BinExpr(UnaryExpr(! UnaryExpr(- PathExpr(x))) + LiteralExpr(1))))", ""},
      {"fn f() { &mut x }", "SourceFile(FnDecl(fn f ( ) Block({ ExprStmt(UnaryExpr(& ErrorNode(mut))) ExprStmt(PathExpr(x)) })))",
       "10 1 expected expression, found `mut`"},
      {"if x == S { a: 1 } {}",
       "SourceFile(ExprStmt(IfExpr(if BinExpr(PathExpr(x) == PathExpr(S)) Block({ ExprStmt(PathExpr(a)) "
       "ExprStmt(ErrorNode(:)) ExprStmt(LiteralExpr(1)) }))) ExprStmt(Block({ })))",
       "13 1 expected expression, found `:`"},
      {"if (S { a: 1 }) == s {}",
       "SourceFile(ExprStmt(IfExpr(if BinExpr(ParenExpr(( StructLitExpr(S { StructLitField(a : LiteralExpr(1)) }) )) "
       "== PathExpr(s)) Block({ }))))",
       ""},
      {"a::B { x, y: 1 }",
       "SourceFile(ExprStmt(StructLitExpr(a :: B { StructLitField(x) , StructLitField(y : LiteralExpr(1)) })))", ""},
      {"fn f() { let x = 1 }", "SourceFile(FnDecl(fn f ( ) Block({ LetStmt(let x = LiteralExpr(1)) })))",
       "19 1 expected `;`, found `}`"},
      {"fn f() { let mut x: T = 1; }",
       "SourceFile(FnDecl(fn f ( ) Block({ LetStmt(let mut x : PathType(T) = LiteralExpr(1) ;) })))", ""},
      {"fn f() { return 5 }", "SourceFile(FnDecl(fn f ( ) Block({ ReturnStmt(return LiteralExpr(5)) })))",
       "18 1 expected `;`, found `}`"},
      {"loop { break; continue; break 1; return; }",
       "SourceFile(ExprStmt(LoopExpr(loop Block({ BreakStmt(break ;) ContinueStmt(continue ;) "
       "BreakStmt(break LiteralExpr(1) ;) ReturnStmt(return ;) }))))",
       ""},
      {"x[1..]", "SourceFile(ExprStmt(IndexExpr(PathExpr(x) [ RangeExpr(LiteralExpr(1) .. ErrorNode(])))))",
       "5 1 expected expression, found `]`; 6 5 expected `]`, found `<eof>`"},
      {"a.b::c()", "SourceFile(ExprStmt(FieldExpr(PathExpr(a) . b ::)) ExprStmt(CallExpr(PathExpr(c) ArgList(( )))))",
       "5 1 expected `<`, found `<ident>`"},
      {"a.b::<T>", "SourceFile(ExprStmt(FieldExpr(PathExpr(a) . b :: TypeArgs(< PathType(T) >))))", ""},
      {"a?.b::<T>(1)",
       "SourceFile(ExprStmt(MethodCallExpr(PathExpr(a) ?. b :: TypeArgs(< PathType(T) >) ArgList(( LiteralExpr(1) )))))",
       ""},
      {"f(a, b,)[0].c",
       "SourceFile(ExprStmt(FieldExpr(IndexExpr(CallExpr(PathExpr(f) ArgList(( PathExpr(a) , PathExpr(b) , ))) [ "
       "LiteralExpr(0) ]) . c)))",
       ""},
      {"match v { A | B if c => 1, _ => 2 }",
       "SourceFile(ExprStmt(MatchExpr(match PathExpr(v) { MatchArm(Pattern(A) | Pattern(B) if PathExpr(c) => "
       "LiteralExpr(1) ,) MatchArm(Pattern(_) => LiteralExpr(2)) })))",
       ""},
      {"match v { _ => 1 x => 2 }",
       "SourceFile(ExprStmt(MatchExpr(match PathExpr(v) { MatchArm(Pattern(_) => LiteralExpr(1)) "
       "MatchArm(Pattern(x) => LiteralExpr(2)) })))",
       ""},
      {"|| 1", "SourceFile(ExprStmt(ClosureExpr(|| LiteralExpr(1))))", ""},
      {"|x: int| -> int { x }",
       "SourceFile(ExprStmt(ClosureExpr(| ParamDecl(x : PathType(int)) | -> PathType(int) Block({ ExprStmt(PathExpr(x)) }))))",
       ""},
      {"|x 1", "SourceFile(ExprStmt(ClosureExpr(| ParamDecl(x) LiteralExpr(1))))", "3 1 expected `|`, found `<int>`"},
      {"#{ \"a\": 1, \"b\": 2 }",
       "SourceFile(ExprStmt(TableExpr(# { TableEntry(LiteralExpr(\"a\") : LiteralExpr(1)) , "
       "TableEntry(LiteralExpr(\"b\") : LiteralExpr(2)) })))",
       ""},
      {"fn f() { #[x] }",
       "SourceFile(FnDecl(fn f ( ) Block({ ExprStmt(TableExpr(# TableEntry(ArrayExpr([ PathExpr(x) ]) ErrorNode(})))))))",
       "10 1 expected `{`, found `[`; 14 1 expected `:`, found `}`; 14 1 expected expression, found `}`; "
       "15 5 expected `}`, found `<eof>`; 15 5 expected `}`, found `<eof>`"},
      {"[1, 2]", "SourceFile(ExprStmt(ArrayExpr([ LiteralExpr(1) , LiteralExpr(2) ])))", ""},
      // A `;` after an embedded Lua block belongs to it, as in the compiler.
      {"lua! { print(1) };", "SourceFile(LuaStmt(lua! { print(1) } ;))", ""},
      // kezc refuses embedded Lua inside any block; the statement is kept so
      // that what follows still parses.
      {"fn f() { lua! { x } y }", "SourceFile(FnDecl(fn f ( ) Block({ LuaStmt(lua! { x }) ExprStmt(PathExpr(y)) })))",
       "9 1 expected expression, found `lua! { ... }`"},
      {"if c { lua! { x }; }", "SourceFile(ExprStmt(IfExpr(if PathExpr(c) Block({ LuaStmt(lua! { x } ;) }))))",
       "7 1 expected expression, found `lua! { ... }`"},
      {"while let Some(x) = it.next() {}",
       "SourceFile(WhileStmt(while let Pattern(Some ( Pattern(x) )) = MethodCallExpr(PathExpr(it) . next ArgList(( ))) "
       "Block({ })))",
       ""},
      {"while x {}", "SourceFile(WhileStmt(while PathExpr(x) Block({ })))", ""},
      // kezc wants `;` between expression statements, except after an `if`,
      // a `match`, a `loop` or a block, and before the end of a block or of
      // the file. The tree does not change; a token that begins no statement
      // is reported as such, once.
      {"f()\ng()", "SourceFile(ExprStmt(CallExpr(PathExpr(f) ArgList(( )))) ExprStmt(CallExpr(PathExpr(g) ArgList(( )))))",
       "4 1 expected `;` or `<eof>`, found `<ident>`"},
      {"fn h() { a b }", "SourceFile(FnDecl(fn h ( ) Block({ ExprStmt(PathExpr(a)) ExprStmt(PathExpr(b)) })))",
       "11 1 expected `;` or `}`, found `<ident>`"},
      {"x = 1\nfn h() {}",
       "SourceFile(ExprStmt(AssignExpr(PathExpr(x) = LiteralExpr(1))) FnDecl(fn h ( ) Block({ })))",
       "6 1 expected `;` or `<eof>`, found `fn`"},
      {"if c {} a; match v {} b; loop {} { } c",
       "SourceFile(ExprStmt(IfExpr(if PathExpr(c) Block({ }))) ExprStmt(PathExpr(a) ;) "
       "ExprStmt(MatchExpr(match PathExpr(v) { })) ExprStmt(PathExpr(b) ;) ExprStmt(LoopExpr(loop Block({ }))) "
       "ExprStmt(Block({ })) ExprStmt(PathExpr(c)))",
       ""},
      {"fn h() { if c {} else {}.len() x }",
       "SourceFile(FnDecl(fn h ( ) Block({ ExprStmt(MethodCallExpr(IfExpr(if PathExpr(c) Block({ }) else Block({ })) . "
       "len ArgList(( )))) ExprStmt(PathExpr(x)) })))",
       "31 1 expected `;` or `}`, found `<ident>`"},
      {"f())", "SourceFile(ExprStmt(CallExpr(PathExpr(f) ArgList(( )))) ExprStmt(ErrorNode())))",
       "3 1 expected expression, found `)`"},
      {"for i in 0..n { }", "SourceFile(ForStmt(for i in RangeExpr(LiteralExpr(0) .. PathExpr(n)) Block({ })))", ""},
      {"if c {} else {}\n(x)",
       "SourceFile(ExprStmt(CallExpr(IfExpr(if PathExpr(c) Block({ }) else Block({ })) ArgList(( PathExpr(x) )))))", ""},
      {"if let Some(x) = v {} else if w {} else {}",
       "SourceFile(ExprStmt(IfExpr(if let Pattern(Some ( Pattern(x) )) = PathExpr(v) Block({ }) else "
       "IfExpr(if PathExpr(w) Block({ }) else Block({ })))))",
       ""},
      {"match q { -5 => 1, 1..=9 => 2, \"a\"..\"z\" => 3, _ => 4 }",
       "SourceFile(ExprStmt(MatchExpr(match PathExpr(q) { MatchArm(Pattern(- 5) => LiteralExpr(1) ,) "
       "MatchArm(Pattern(1 ..= 9) => LiteralExpr(2) ,) MatchArm(Pattern(\"a\" .. \"z\") => LiteralExpr(3) ,) "
       "MatchArm(Pattern(_) => LiteralExpr(4)) })))",
       ""},
      {"match q { Point { x, y: 0, .. } => 5, a::B(c) => 6 }",
       "SourceFile(ExprStmt(MatchExpr(match PathExpr(q) { MatchArm(Pattern(Point { x , y : Pattern(0) , .. }) => "
       "LiteralExpr(5) ,) MatchArm(Pattern(a :: B ( Pattern(c) )) => LiteralExpr(6)) })))",
       ""},
      {"match q { mut x => 6 }",
       "SourceFile(ExprStmt(MatchExpr(match PathExpr(q) { MatchArm(Pattern(ErrorNode(mut)) PathExpr(x)) "
       "MatchArm(Pattern(ErrorNode(=>)) LiteralExpr(6)) })))",
       "10 1 expected pattern, found `mut`; 14 1 expected `=>`, found `<ident>`; "
       "16 1 expected pattern, found `=>`; 19 1 expected `=>`, found `<int>`"},
      {"match q { - => 1 }",
       "SourceFile(ExprStmt(MatchExpr(match PathExpr(q) { MatchArm(Pattern(- ErrorNode(=>)) LiteralExpr(1)) })))",
       "12 1 expected literal in pattern, found `=>`; 15 1 expected `=>`, found `<int>`"},
  });
}

// Where trivia land: they join the node open when the next significant
// token is consumed.
TEST(ParserTest, TriviaAttachToTheNodeOpenAtTheNextToken) {
  {
    // The text has trivia in front of the function, inside it and after it, so each placement can
    // be read off one dump.
    Parse p = parse_source_file("// lead\n/// doc\nfn f() {} // tail\n");
    // The function starts at 16, after the comments, but its block starts at 22, one byte before
    // the `{`. The block is already open when its brace is consumed, so it takes the blank; the
    // lines above `fn` are taken while SourceFile is the open node. No token follows the last `}`,
    // so the tail comment and newline go to SourceFile as well.
    EXPECT_EQ(debug_tree(p.root),
              "SourceFile@0..34\n"
              "  LineComment@0..7 \"// lead\"\n"
              "  Whitespace@7..8 \"\\n\"\n"
              "  LineComment@8..15 \"/// doc\"\n"
              "  Whitespace@15..16 \"\\n\"\n"
              "  FnDecl@16..25\n"
              "    KwFn@16..18 \"fn\"\n"
              "    Whitespace@18..19 \" \"\n"
              "    Ident@19..20 \"f\"\n"
              "    LParen@20..21 \"(\"\n"
              "    RParen@21..22 \")\"\n"
              "    Block@22..25\n"
              "      Whitespace@22..23 \" \"\n"
              "      LBrace@23..24 \"{\"\n"
              "      RBrace@24..25 \"}\"\n"
              "  Whitespace@25..26 \" \"\n"
              "  LineComment@26..33 \"// tail\"\n"
              "  Whitespace@33..34 \"\\n\"\n");
    // The doc comment is the function's previous sibling, not its child.
    SyntaxNode fn = *p.root.first_child();
    // Two steps back are needed: the nearest sibling is the newline token at 15..16, and the doc
    // comment is the one before it. Code that looks up a function's documentation has to step over
    // such white space.
    auto before = fn.prev_sibling_or_token();
    // Both steps can come back empty, and the next line dereferences the second, so this has to be
    // an ASSERT.
    ASSERT_TRUE(before && before->prev_sibling_or_token());
    EXPECT_EQ(before->prev_sibling_or_token()->as_token()->text(), "/// doc");
  }
  {
    // One more blank before `{` changes only the block's first child.
    std::string one = debug_tree(parse_source_file("fn f() {}").root);
    // The two texts agree up to offset 6, so `fn` through `)` must keep their ranges. From there
    // the white space token grows from 6..7 to 6..8, the braces move along by one, and the block,
    // the function and the file each end one byte later.
    std::string two = debug_tree(parse_source_file("fn f()  {}").root);
    EXPECT_EQ(one,
              "SourceFile@0..9\n  FnDecl@0..9\n    KwFn@0..2 \"fn\"\n    Whitespace@2..3 \" \"\n    Ident@3..4 \"f\"\n"
              "    LParen@4..5 \"(\"\n    RParen@5..6 \")\"\n    Block@6..9\n      Whitespace@6..7 \" \"\n"
              "      LBrace@7..8 \"{\"\n      RBrace@8..9 \"}\"\n");
    EXPECT_EQ(two,
              "SourceFile@0..10\n  FnDecl@0..10\n    KwFn@0..2 \"fn\"\n    Whitespace@2..3 \" \"\n    Ident@3..4 \"f\"\n"
              "    LParen@4..5 \"(\"\n    RParen@5..6 \")\"\n    Block@6..10\n      Whitespace@6..8 \"  \"\n"
              "      LBrace@8..9 \"{\"\n      RBrace@9..10 \"}\"\n");
  }
  {
    // An impl method holds its own leading trivia; with attributes, the
    // first attribute holds them.
    Parse p = parse_source_file("impl A {\n  // m\n  fn m() {}\n  #[x]\n  fn n() {}\n}");
    // Walking children() gives nodes without tokens, so `impl`, `A` and the braces do not appear
    // in the list built below.
    SyntaxNode impl = *p.root.first_child();
    std::vector<SyntaxNode> methods;
    for (const SyntaxNode& n : impl.children()) methods.push_back(n);
    // The checks below index both entries, so a wrong count has to end the test here.
    ASSERT_EQ(methods.size(), 2u);
    // This differs from a function at the top level, whose range begins at `fn`. Here the method
    // node is open before its first token is consumed, so the line break and the comment above it
    // lie inside its range.
    EXPECT_EQ(methods[0].text(), "\n  // m\n  fn m() {}");
    EXPECT_EQ(methods[0].first_child_or_token()->kind(), SyntaxKind::Whitespace);
    EXPECT_EQ(methods[1].text(), "\n  #[x]\n  fn n() {}");
    // The attribute is open when `#` is consumed, so the leading white space sits one level
    // further down, inside it, and the method has no white space token in front.
    EXPECT_EQ(methods[1].first_child_or_token()->kind(), SyntaxKind::Attribute);
    // The attribute ends at its `]`. The line break between it and `fn` belongs to the method
    // itself.
    EXPECT_EQ(methods[1].first_child()->text(), "\n  #[x]");
  }
  {
    // Statements of a block start at their first token; the block holds
    // the trivia between them and before its `}`.
    Parse p = parse_source_file("fn f() {\n  a; // c\n  b\n}");
    // The body is the last child node of the function, so this step does not depend on which
    // tokens stand before it.
    SyntaxNode block = *p.root.first_child()->last_child();
    std::vector<std::string> kinds;
    for (const SyntaxElement& e : block.children_with_tokens()) kinds.emplace_back(kind_name(e.kind()));
    // The first Whitespace is the blank before `{`. The comment after `a;` is a child of the
    // block, not of the statement it follows, since the statement ended at its `;`. The last
    // Whitespace is the line break before `}`.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Whitespace", "LBrace", "Whitespace", "ExprStmt", "Whitespace",
                                               "LineComment", "Whitespace", "ExprStmt", "Whitespace", "RBrace"}));
    // Nested links of an else-if chain start at their `if`.
    Parse q = parse_source_file("if a {} else  if b {}");
    SyntaxNode outer = *q.root.first_child()->first_child();
    // The two blanks after `else` stay in the outer `if`. Had the inner one taken them, its text
    // would begin with white space, as a block's text does.
    EXPECT_EQ(outer.last_child()->text(), "if b {}");
  }
  {
    // With no significant token to attach to, the trivia must still reach the tree. They become
    // direct children of SourceFile, in order, and cover all 22 bytes.
    Parse p = parse_source_file("  // only\n/* trivia */");
    EXPECT_EQ(debug_tree(p.root),
              "SourceFile@0..22\n  Whitespace@0..2 \"  \"\n  LineComment@2..9 \"// only\"\n  Whitespace@9..10 \"\\n\"\n"
              "  BlockComment@10..22 \"/* trivia */\"\n");
  }
}

// Counts the errors with one code, so a test can ask how often the nesting limit was reported
// whatever else went wrong. The comparison yields a bool, which adds 1 or 0.
std::size_t count_code(const std::vector<ParseError>& errors, core::DiagnosticCode code) {
  std::size_t n = 0;
  for (const ParseError& e : errors) n += e.code == code;
  return n;
}

// Recursive constructs stop at the budget with one code-6 error and keep
// every token; the shapes that nest without recursion (operator and
// postfix chains, else-if ladders) have no limit.
// A file saved with a byte-order mark keeps its first item; the mark is
// white space in the tree, which still holds every byte.
TEST(ParserTest, ByteOrderMarkIsWhiteSpace) {
  // The literal is split because `f` is a hexadecimal digit: written in one piece, the last escape
  // would run on into `fn` and no longer mean a single byte.
  const std::string marked = "\xEF\xBB\xBF" "fn f() {}\nfn g(";
  Parse p = parse_source_file(marked);
  EXPECT_EQ(p.root.text(), marked);
  // The two checks below dereference this child, so the test must stop here if there is none.
  ASSERT_TRUE(p.root.first_child());
  EXPECT_EQ(p.root.first_child()->kind(), SyntaxKind::FnDecl);
  // The mark stays outside the function, as other white space before a top-level item does.
  EXPECT_EQ(p.root.first_child()->text(), "fn f() {}");
  ASSERT_FALSE(p.errors.empty());  // the unfinished `g`, where it stands
  // The mark takes 3 bytes, `fn f() {}` takes 9 and the line break 1, so the second `fn` is at 13
  // and `g` at 16. A lower offset would mean that the mark or the complete first function was
  // blamed. The ASSERT above keeps this loop from passing over an empty list.
  for (const ParseError& error : p.errors) EXPECT_GE(error.offset, 16u) << error.message;
  EXPECT_TRUE(parse_source_file("\xEF\xBB\xBF").errors.empty());
  // Elsewhere the same bytes are no white space.
  EXPECT_FALSE(parse_source_file("fn f() {}\n\xEF\xBB\xBF").errors.empty());
}

// Holds the parser to two promises at once: input that nests too deeply ends in an error rather
// than a stack overflow, and long input that does not nest is not mistaken for it.
TEST(ParserTest, DeepInputStopsAtTheBudgetOrLoops) {
  struct Case {
    std::string name;
    std::string text;
    // How many errors must carry the nesting limit code. It is 1 even for 100000 open parentheses,
    // so the limit is reported once and not again for the levels being left or the tokens that
    // remain.
    std::size_t resource_errors;
  };
  // Builds the large inputs. The size is known beforehand, so one reservation avoids regrowing the
  // string through hundreds of thousands of appends.
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  std::vector<Case> cases = {
      {"100000 (", repeat("(", 100000), 1},
      {"100000 -", repeat("-", 100000) + "x", 1},
      {"100000 [ in a body", "fn f() { " + repeat("[", 100000) + " }", 1},
      {"deep braces", repeat("{", 5000) + repeat("}", 5000), 1},
      {"deep types", "fn f(x: " + repeat("& ", 5000) + "T) {}", 1},
      {"deep patterns", "match x { " + repeat("S(", 5000) + "y" + repeat(")", 5000) + " => 1 }", 1},
      {"deep attribute", "#[" + repeat("a(", 5000) + repeat(")", 5000) + "] fn f() {}", 1},
      {"169 parens fit", repeat("(", 169) + "x" + repeat(")", 169), 0},
      // The long runs below stay just within the token budget, past which
      // the text is refused before it is parsed.
      {"499999-term sum", "a" + repeat("+a", 499999), 0},
      {"postfix chain", "f" + repeat("()", 200000) + repeat(".a", 200000) + repeat("? ", 99999), 0},
      {"else-if ladder", "fn f() { if a {}" + repeat(" else if a {}", 111000) + " else {} }", 0},
      {"closing run", repeat(")", 100000), 0},
  };
  for (const Case& c : cases) {
    // Traces the name instead of the text, because some of these texts are around a million bytes
    // long.
    SCOPED_TRACE(c.name);
    Parse p = parse_source_file(c.text);
    EXPECT_EQ(count_code(p.errors, core::DiagnosticCode::ParseResourceLimit), c.resource_errors);
    // The closing run is left out because a `)` that starts no expression is an error of its own,
    // though not a nesting one. The other cases without a limit error are valid programs and must
    // be wholly free of errors.
    if (c.resource_errors == 0 && c.name != "closing run") {
      // One fault in a long chain could produce a huge list, so the failure message is cut to its
      // first 300 characters.
      EXPECT_TRUE(p.errors.empty()) << debug_string(p.errors).substr(0, 300);
    }
    for (const ParseError& e : p.errors) {
      if (e.code != core::DiagnosticCode::ParseResourceLimit) continue;
      EXPECT_EQ(e.message, "parser nesting budget exceeded (limit 512)");
    }
    // Stopping at the limit must not drop the rest of the input: tokens past the refused level
    // still have to be in the tree, in order.
    EXPECT_EQ(joined_text(p.root), c.text);
  }
}

TEST(ParserTest, ErrorsHaveADebugForm) {
  // The parser sees 13 bytes, with a string opening at offset 8. The quote at 11 follows a
  // backslash and does not close it, so the string runs to the end. That gives one error at 8 for
  // the string and one at 13, the end of input, for the missing `;`.
  Parse p = parse_source_file("let x = \"a\\\"b");
  EXPECT_EQ(debug_string(p.errors),
            "[ParseError { message: \"unterminated string\", offset: 8, code: ParseUnterminatedString }, "
            "ParseError { message: \"expected `;`, found `<eof>`\", offset: 13, code: ParseUnexpectedToken }]");
  EXPECT_EQ(debug_string(std::vector<ParseError>{}), "[]");
  // A single error has a debug form too, without the list brackets. The message is printed as a
  // quoted literal, so its quotes and its backslash each gain a backslash. The braced values are
  // the message, the offset and the code, in that order.
  EXPECT_EQ(debug_string(ParseError{"a \"q\" \\", 0, core::DiagnosticCode::ParseMissingDelimiter}),
            "ParseError { message: \"a \\\"q\\\" \\\\\", offset: 0, code: ParseMissingDelimiter }");
}

// Returns a file's bytes unchanged. Binary mode matters because text mode may translate line ends
// on some platforms, and the corpus would then be checked against something other than what is on
// disk.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every program and declaration file the compiler accepts parses without an
// error.
TEST(ParserTest, TheAcceptedCorpusParsesWithoutErrors) {
  // The directories below are taken relative to the source tree, so the result does not depend on
  // where the test is started.
  const std::filesystem::path root = test_support::source_dir();
  std::size_t files = 0;
  for (const char* dir : {"tests/e2e/run", "tests/programs", "examples", "common/resources/std"}) {
    // Iterating over a directory that does not exist would throw and end the test, so an absent
    // one is skipped. The count of files at the end keeps this from turning into a pass with
    // nothing checked.
    if (!std::filesystem::exists(root / dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      const auto ext = entry.path().extension();
      // A directory can carry a matching extension too, so the entry must also be a regular file
      // before it is read.
      if (!entry.is_regular_file() || (ext != ".kez" && ext != ".kezi")) continue;
      const std::string text = read_file(entry.path());
      Parse p = parse_source_file(text);
      // Comparing the printed list, rather than testing it for emptiness, puts the messages and
      // offsets into the failure. Being an EXPECT, it lets one run name all the files that fail.
      EXPECT_EQ(debug_string(p.errors), "[]") << entry.path();
      EXPECT_EQ(joined_text(p.root), text) << entry.path();
      ++files;
    }
  }
  // Without this the test would pass when none of the directories is there or they hold no
  // matching file.
  EXPECT_GT(files, 0u) << "the corpus was not found under " << root;
}

}  // namespace
}  // namespace kez::syntax
