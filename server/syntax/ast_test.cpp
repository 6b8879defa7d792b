// The typed layer: casts and the classifying enums, the child searches, the
// positional accessors on whole and broken trees, and attribute lowering
// (with parity against the compiler's attribute reader).
#include "server/syntax/ast.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "compiler/parser/parser.hpp"
#include "server/syntax/parser.hpp"
#include "tests/support/paths.hpp"

namespace kez::syntax::ast {
namespace {

using K = SyntaxKind;

// The first node of `kind` in preorder (the parse is kept alive by the handle).
SyntaxNode find(std::string_view text, K kind, int nth = 0) {
  Parse p = parse_source_file(text);
  for (const auto& ev : p.root.preorder()) {
    // The order of the operands matters: `nth--` runs last, so the count falls just on an Enter
    // event of the wanted kind, and the Leave event of the same node does not count it again. With
    // nth = 1 the first match is passed over and the second returned. Preorder puts a node before
    // its descendants, so among nested nodes of one kind the outermost comes first.
    if (ev.kind == WalkEventKind::Enter && ev.element.kind() == kind && nth-- == 0) return ev.element;
  }
  // The failure is recorded without ending the test, and the root is handed back because a node
  // must be returned. Callers dereference the cast of the result unchecked, so a text given here
  // has to parse to a tree holding the kind.
  ADD_FAILURE() << "no " << kind_name(kind) << " in " << text;
  return p.root;
}

std::string text_of(const std::optional<SyntaxToken>& t) { return t ? std::string(t->text()) : "<none>"; }
template <class T>
std::string text_of(const std::optional<T>& n) {
  return n ? std::string(n->syntax().text()) : "<none>";
}

// A lone node of each kind, built by hand, so that every kind is tried.
SyntaxNode lone(K kind) {
  // The node has no children, so a cast that succeeds on it can have looked at nothing but its
  // kind.
  TreeBuilder b;
  b.start_node(kind);
  b.finish_node();
  return b.finish();
}

TEST(AstCastTest, EveryNodeKindClassifiesAsItsTable) {
  // Kind -> (Item, Stmt, Expr, Type) alternative index, -1 for none.
  const std::map<K, std::array<int, 4>> classified = {
      {K::AnnotationDecl, {0, -1, -1, -1}}, {K::FnDecl, {1, -1, -1, -1}},     {K::StructDecl, {2, -1, -1, -1}},
      {K::EnumDecl, {3, -1, -1, -1}},       {K::TraitDecl, {4, -1, -1, -1}},  {K::ImplDecl, {5, -1, -1, -1}},
      {K::ExternBlock, {6, -1, -1, -1}},    {K::UseDecl, {7, -1, -1, -1}},    {K::LetStmt, {-1, 0, -1, -1}},
      {K::ExprStmt, {-1, 1, -1, -1}},       {K::LuaStmt, {-1, 2, -1, -1}},    {K::ReturnStmt, {-1, 3, -1, -1}},
      {K::WhileStmt, {-1, 4, -1, -1}},      {K::LoopExpr, {-1, 5, 4, -1}},    {K::ForStmt, {-1, 6, -1, -1}},
      {K::BreakStmt, {-1, 7, -1, -1}},      {K::ContinueStmt, {-1, 8, -1, -1}}, {K::BinExpr, {-1, -1, 0, -1}},
      {K::UnaryExpr, {-1, -1, 1, -1}},      {K::RangeExpr, {-1, -1, 2, -1}},  {K::ClosureExpr, {-1, -1, 3, -1}},
      {K::AssignExpr, {-1, -1, 5, -1}},     {K::TryExpr, {-1, -1, 6, -1}},    {K::CallExpr, {-1, -1, 7, -1}},
      {K::MethodCallExpr, {-1, -1, 8, -1}}, {K::FieldExpr, {-1, -1, 9, -1}},  {K::IndexExpr, {-1, -1, 10, -1}},
      {K::PathExpr, {-1, -1, 11, -1}},      {K::LiteralExpr, {-1, -1, 12, -1}}, {K::ArrayExpr, {-1, -1, 13, -1}},
      {K::ParenExpr, {-1, -1, 14, -1}},     {K::IfExpr, {-1, -1, 15, -1}},    {K::MatchExpr, {-1, -1, 16, -1}},
      {K::StructLitExpr, {-1, -1, 17, -1}}, {K::TableExpr, {-1, -1, 18, -1}}, {K::Block, {-1, -1, 19, -1}},
      {K::PathType, {-1, -1, -1, 0}},       {K::RefType, {-1, -1, -1, 1}},    {K::TupleType, {-1, -1, -1, 2}},
      {K::FnType, {-1, -1, -1, 3}},         {K::NeverType, {-1, -1, -1, 4}},
  };
  // The index is made signed so that -1 can mean "no cast" without meeting a real alternative
  // index, which starts at 0.
  auto index = [](const auto& cast) { return cast ? static_cast<int>(cast->index()) : -1; };
  // The loop goes over the raw numbers, not over the table, so a node kind absent from the table
  // is still tried and is expected in none of the four enums. Adding a kind to a variant, or
  // moving an alternative, therefore needs a change in the table too. Node kinds have to stay
  // contiguous from FIRST_NODE_KIND up for this to reach them.
  for (std::uint16_t raw = FIRST_NODE_KIND; raw < SYNTAX_KIND_COUNT; ++raw) {
    const K kind = static_cast<K>(raw);
    SyntaxNode node = lone(kind);
    auto it = classified.find(kind);
    // The four columns are independent: LoopExpr is the one kind with two entries, alternative 5
    // as a statement and 4 as an expression.
    const std::array<int, 4> want = it == classified.end() ? std::array<int, 4>{-1, -1, -1, -1} : it->second;
    SCOPED_TRACE(kind_name(kind));
    EXPECT_EQ(index(Item::cast(node)), want[0]);
    EXPECT_EQ(index(Stmt::cast(node)), want[1]);
    EXPECT_EQ(index(Expr::cast(node)), want[2]);
    EXPECT_EQ(index(Type::cast(node)), want[3]);
    // Besides the index, the node read back through the variant must be the very one that was
    // cast.
    if (auto expr = Expr::cast(node)) {
      EXPECT_EQ(expr->syntax(), node);
    }
  }
  // Wrappers exist only for their own kind.
  EXPECT_TRUE(WhileStmt::cast(lone(K::WhileStmt)));
  EXPECT_FALSE(WhileStmt::cast(lone(K::ForStmt)));
  EXPECT_FALSE(Pattern::cast(lone(K::ErrorNode)));
}

TEST(AstCastTest, ChildSearchesLookOnlyAtDirectChildren) {
  SyntaxNode fn = find("fn f(a: T) {}", K::FnDecl);
  EXPECT_EQ(text_of(token(fn, K::Ident)), "f");
  EXPECT_EQ(text_of(FnDecl::cast(fn)->name()), "f");
  EXPECT_EQ(FnDecl::cast(fn)->name_text(), "f");
  // The search must not enter child nodes: if it did, the colon of `a: T` would be taken for one
  // of the function itself.
  EXPECT_EQ(text_of(token(fn, K::Colon)), "<none>") << "the colon lies inside the ParamDecl";

  SyntaxNode arm = find("match v { Some(x) if x > 0 => x }", K::MatchArm);
  EXPECT_EQ(text_of(nth_child(arm, 0)), "x > 0");
  EXPECT_EQ(text_of(nth_child(arm, 1)), "x") << "the Pattern is not counted";
  // The arm has two expressions as direct children. The `x` and `0` of the guard sit below its
  // BinExpr and do not move the count, so index 2 finds nothing.
  EXPECT_EQ(text_of(nth_child(arm, 2)), "<none>");

  // The word `annotation` is itself an identifier token here, so the name has to be the second
  // one; taking the first would give `annotation` instead of `Route`.
  EXPECT_EQ(text_of(AnnotationDecl::cast(find("annotation Route(path: String);", K::AnnotationDecl))->name()),
            "Route");
  // With the name missing, `annotation` is the sole identifier directly under the node. The `x`
  // belongs to the ParamDecl, so it is not mistaken for the name.
  EXPECT_EQ(text_of(AnnotationDecl::cast(find("annotation (x: i64);", K::AnnotationDecl))->name()), "<none>");
  std::vector<std::string> params;
  for (const SyntaxNode& n : AnnotationDecl::cast(find("annotation R(a: i64, b: String);", K::AnnotationDecl))->params()) {
    // params() hands out the child nodes unfiltered, so the cast does the narrowing.
    if (auto p = ParamDecl::cast(n)) params.push_back(*p->name_text());
  }
  EXPECT_EQ(params, (std::vector<std::string>{"a", "b"}));

  SyntaxNode param = find("fn f(x: &mut T) {}", K::ParamDecl);
  // Both `&mut T` and the `T` within it are types, but the inner one is a grandchild of the
  // parameter, so the RefType, alternative 1, is found.
  auto ty = child<Type>(param);
  ASSERT_TRUE(ty);
  EXPECT_EQ(ty->index(), 1u);
  EXPECT_TRUE(std::holds_alternative<RefType>(ty->value));
  // The leading space is part of the Block node. Code that needs the position of the `{` has to
  // use braces_range, not the start of the node.
  EXPECT_EQ(text_of(child<Block>(find("fn f() { 1 }", K::FnDecl))), " { 1 }");

  std::vector<std::string> methods;
  // The second method has an attribute and a body, and must still come out as a TraitMethodSig.
  for (const SyntaxNode& n : TraitDecl::cast(find("trait T { fn a(); #[x] fn b() {} }", K::TraitDecl))->methods()) {
    if (auto m = TraitMethodSig::cast(n)) methods.push_back(*m->name_text());
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"a", "b"}));
}

TEST(AstAccessorTest, ConditionsBlocksArmsAndTails) {
  // Each row finds the first node of `kind` in `text`, runs `read` on it and compares the result
  // with `want`. Readers that use several accessors join their answers with ` | `, so one row
  // fixes which child each accessor picks.
  struct Case {
    std::string_view text;
    K kind;
    std::function<std::string(const SyntaxNode&)> read;
    std::string want;
  };
  auto if_parts = [](const SyntaxNode& n) {
    auto e = *IfExpr::cast(n);
    return text_of(e.condition()) + " | " + text_of(e.then_block()) + " | " + text_of(e.else_block()) + " | " +
           text_of(e.else_if());
  };
  // Guard and body are read together because both are expressions under the same arm: a mistake in
  // telling them apart shows up as swapped or missing parts.
  auto arm_parts = [](const SyntaxNode& n) {
    auto a = *MatchArm::cast(n);
    return text_of(a.guard()) + " | " + text_of(a.body());
  };
  auto tail = [](const SyntaxNode& n) { return text_of(Block::cast(n)->tail()); };
  auto hand_arm = [](std::initializer_list<K> expr_kinds, bool with_if, bool with_arrow) {
    // A MatchArm holding a Pattern, then optional `if`, expressions and `=>`
    // as broken text can leave it.
    TreeBuilder b;
    // The Pattern holds an identifier of its own, `p`, which must turn up neither as guard nor as
    // body.
    b.start_node(K::MatchArm);
    b.start_node(K::Pattern);
    b.token(K::Ident, "p");
    b.finish_node();
    if (with_if) b.token(K::KwIf, "if");
    int i = 0;
    for (K k : expr_kinds) {
      b.start_node(k);
      // The first expression reads `g` and any later one `h`, so the result shows which child was
      // chosen.
      b.token(K::Ident, i++ == 0 ? "g" : "h");
      b.finish_node();
    }
    if (with_arrow) b.token(K::FatArrow, "=>");
    b.finish_node();
    auto arm = *MatchArm::cast(b.finish());
    return text_of(arm.guard()) + " | " + text_of(arm.body());
  };
  // A Block is also an expression, so in the first row both `{ a }` and `{ b }` could be the
  // condition: the first is, and the second is the then block. In the second row the pattern after
  // `let` is not counted, leaving `v` as the condition, and an `else if` is reported by else_if
  // while else_block gives nothing. Of the blocks, `{ a; b }` ends in a value, while a closing `;`
  // or a `let` leaves no tail.
  const std::vector<Case> cases = {
      {"if { a } { b }", K::IfExpr, if_parts, "{ a } |  { b } | <none> | <none>"},
      {"if let Some(x) = v { } else if w { } else { }", K::IfExpr, if_parts,
       "v |  { } | <none> | if w { } else { }"},
      {"if a {} else { b }", K::IfExpr, if_parts, "a |  {} |  { b } | <none>"},
      // `if` alone still gets an (empty) block from the parser.
      {"if", K::IfExpr, if_parts, "<none> |  | <none> | <none>"},
      {"while x {}", K::WhileStmt, [](const SyntaxNode& n) { return text_of(WhileStmt::cast(n)->condition()); },
       "x"},
      {"while", K::WhileStmt, [](const SyntaxNode& n) { return text_of(WhileStmt::cast(n)->condition()); },
       "<none>"},
      {"for i in xs.iter() {}", K::ForStmt, [](const SyntaxNode& n) { return text_of(ForStmt::cast(n)->iter()); },
       "xs.iter()"},
      {"match v { Some(x) if x > 0 => x }", K::MatchArm, arm_parts, "x > 0 | x"},
      {"match v { _ => 1 }", K::MatchArm, arm_parts, "<none> | 1"},
      {"{ a; b }", K::Block, tail, "b"},
      {"{ a; b; }", K::Block, tail, "<none>"},
      {"{ loop {} }", K::Block, tail, "loop {}"},
      {"{ let x = 1; }", K::Block, tail, "<none>"},
      {"{}", K::Block, tail, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.read(find(c.text, c.kind)), c.want);
  }
  {
    // The parser supplies a block even for a lone `if`, so a tree without one has to be built by
    // hand.
    TreeBuilder b;
    b.start_node(K::IfExpr);
    b.token(K::KwIf, "if");
    b.start_node(K::PathExpr);
    b.token(K::Ident, "c");
    b.finish_node();
    b.finish_node();
    auto bare = *IfExpr::cast(b.finish());
    EXPECT_FALSE(bare.then_block());
    EXPECT_FALSE(bare.condition()) << "no condition without a then block";
  }
  // Arms broken text can leave: without `=>` the one expression after `if`
  // is the guard; without `if` and `=>` the expression is the body.
  EXPECT_EQ(hand_arm({K::PathExpr}, true, false), "g | <none>");
  EXPECT_EQ(hand_arm({K::PathExpr}, false, false), "<none> | g");
  // With no `=>` to divide them, two expressions after `if` are told apart by position: `g` is the
  // guard and `h` the body.
  EXPECT_EQ(hand_arm({K::PathExpr, K::PathExpr}, true, false), "g | h");
  // A loop standing directly in a block, outside an expression statement,
  // is no tail.
  TreeBuilder b;
  // LoopExpr casts both to Stmt and to Expr, so a search for the last expression child would
  // wrongly accept it. tail() has to ask for an ExprStmt, which is what the parsed `{ loop {} }`
  // above has around its loop.
  b.start_node(K::Block);
  b.token(K::LBrace, "{");
  b.start_node(K::LoopExpr);
  b.token(K::KwLoop, "loop");
  b.finish_node();
  b.token(K::RBrace, "}");
  b.finish_node();
  EXPECT_FALSE(Block::cast(b.finish())->tail());
}

TEST(AstAccessorTest, OperatorsLiteralsPathsAndImplNames) {
  EXPECT_EQ(text_of(AssignExpr::cast(find("x += 1", K::AssignExpr))->op()), "+=");
  EXPECT_EQ(text_of(BinExpr::cast(find("a ?? b", K::BinExpr))->op()), "??");
  // Operators can be keywords as well as symbols, so op() has to recognise `in`.
  EXPECT_EQ(text_of(BinExpr::cast(find("x in xs", K::BinExpr))->op()), "in");
  EXPECT_EQ(text_of(UnaryExpr::cast(find("-x", K::UnaryExpr))->op()), "-");
  // The value is the raw token, quotes included; nothing is unescaped or stripped at this level.
  EXPECT_EQ(text_of(LiteralExpr::cast(find("f(\"s\")", K::LiteralExpr))->value()), "\"s\"");
  {
    // A broken assignment holding both `=` and `+=` gives `=`.
    TreeBuilder b;
    // `+=` is placed first on purpose: getting `=` back shows that the choice goes by kind and not
    // by position in the node.
    b.start_node(K::AssignExpr);
    b.token(K::PlusEq, "+=");
    b.token(K::Eq, "=");
    b.finish_node();
    EXPECT_EQ(text_of(AssignExpr::cast(b.finish())->op()), "=");
  }
  auto segments = [](std::string_view text) {
    std::string out;
    for (const SyntaxToken& t : StructLitExpr::cast(find(text, K::StructLitExpr))->path_segments()) {
      out += std::string(t.text()) + " ";
    }
    return out;
  };
  EXPECT_EQ(segments("Point { x: 1 }"), "Point ");
  EXPECT_EQ(segments("a::B { }"), "a B ");
  // `self` has a token kind of its own, KwSelf, so collecting identifiers alone would lose it. The
  // names `y`, `z` and `w` come after the `{` and are no part of the path.
  EXPECT_EQ(segments("self::P { y, z: w }"), "self P ");

  // `Display` shows why the identifier after `for` goes before the first one. In `impl<T> Foo<T>`
  // the `T` of the generic parameters lies in a child node, so `Foo` is the first identifier
  // directly under the impl.
  for (auto [text, name] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"impl Display for Point<T> { }", "Point"},
           {"impl Point { }", "Point"},
           {"impl<T> Foo<T> { }", "Foo"},
           {"impl { }", "<none>"}}) {
    EXPECT_EQ(text_of(ImplDecl::cast(find(text, K::ImplDecl))->type_name()), name) << text;
  }
  EXPECT_EQ(text_of(EnumDecl::cast(find("enum E { A, B }", K::EnumDecl))->variant_list()), " { A, B }");
}

TEST(AstAccessorTest, Receivers) {
  struct Case {
    std::string_view text;
    K kind;
    std::optional<ReceiverKind> kind_want;
    std::uint8_t byte;
  };
  // `& self` has a space between the two tokens, which must not hide the `&`. `x: Self` names the
  // type, which is not the `self` token, so that function has no receiver.
  const Case cases[] = {
      {"fn f(&mut self) {}", K::FnDecl, ReceiverKind::RefMut, 2},
      {"fn f(& self) {}", K::FnDecl, ReceiverKind::Ref, 1},
      {"fn f(self, x: i64) {}", K::FnDecl, ReceiverKind::Value, 0},
      {"fn f(x: Self) {}", K::FnDecl, std::nullopt, 3},
      {"fn f() {}", K::FnDecl, std::nullopt, 3},
      {"trait T { fn f(&self); }", K::TraitMethodSig, ReceiverKind::Ref, 1},
  };
  for (const Case& c : cases) {
    SyntaxNode fn = find(c.text, c.kind);
    EXPECT_EQ(receiver_kind(fn), c.kind_want) << c.text;
    EXPECT_EQ(receiver_kind_byte(fn), c.byte) << c.text;
    // The three functions have to agree: a token is found exactly when there is a kind, and the
    // byte is the enum's value, or 3 when there is none.
    EXPECT_EQ(self_receiver_token(fn).has_value(), c.kind_want.has_value()) << c.text;
  }
  {
    // `mut self` (the parser refuses it, but a tree may hold it) is a value.
    TreeBuilder b;
    // `mut` by itself does not make a reference: without a `&` before it the receiver is taken by
    // value, so the byte is 0 and not 2.
    b.start_node(K::FnDecl);
    for (auto [k, t] : std::initializer_list<std::pair<K, const char*>>{
             {K::KwFn, "fn"}, {K::Ident, "f"}, {K::LParen, "("}, {K::KwMut, "mut"}, {K::Whitespace, " "},
             {K::KwSelf, "self"}, {K::RParen, ")"}}) {
      b.token(k, t);
    }
    b.finish_node();
    SyntaxNode fn = b.finish();
    EXPECT_EQ(receiver_kind(fn), ReceiverKind::Value);
    EXPECT_EQ(receiver_kind_byte(fn), 0);
  }
  // The token is the tree's own `self`, not just any with that text.
  SyntaxNode fn = find("fn f(self) { self }", K::FnDecl);
  auto self = self_receiver_token(fn);
  ASSERT_TRUE(self);
  // `fn f(` takes up offsets 0 to 4, so the receiver is at 5 to 9. The `self` in the body starts
  // at 13, and finding that one would fail here.
  EXPECT_EQ(self->text_range(), core::TextRange(5, 9));
}

TEST(AstAccessorTest, PatternKindsFieldsAndRanges) {
  // A lone `_` is a wildcard, but `_x` binds a name. Of the single names, `x` and `self` are
  // bindings and the capitalised `None` is a path. The minus sign in `-1` leaves it a literal, and
  // `mut` with no name after it has no known form.
  const std::pair<std::string_view, PatternKind> kinds[] = {
      {"_", PatternKind::Wildcard}, {"x", PatternKind::Binding},         {"_x", PatternKind::Binding},
      {"self", PatternKind::Binding}, {"None", PatternKind::Path},        {"a::B", PatternKind::Path},
      {"-1", PatternKind::Literal},  {"\"s\"", PatternKind::Literal},     {"1..=9", PatternKind::Range},
      {"Some(x)", PatternKind::TupleStruct}, {"P { x }", PatternKind::Struct}, {"mut", PatternKind::Unknown},
  };
  for (const auto& [text, kind] : kinds) {
    // The pattern is set in a match arm, where the parser expects one. Since find returns the
    // outermost Pattern, `Some(x)` is judged as a whole and not by the `x` inside.
    const std::string source = "match v { " + std::string(text) + " => 1 }";
    auto pattern = Pattern::cast(find(source, K::Pattern));
    EXPECT_EQ(pattern->kind(), kind) << text;
    // A name is given for bindings and for no other form in the table, so `None` or the `P` of a
    // struct pattern cannot pass for a new variable.
    EXPECT_EQ(pattern->binding_name().has_value(), kind == PatternKind::Binding) << text;
  }
  // A pattern without children has to give Unknown, not fail.
  EXPECT_EQ(Pattern::cast(lone(K::Pattern))->kind(), PatternKind::Unknown);
  EXPECT_EQ(text_of(Pattern::cast(find("match v { _x => 1 }", K::Pattern))->binding_name()), "_x");

  // The spaces in the source test that text() joins the tokens alone: the lower bound is a `-` and
  // a `1`, which read as `-1`. The operator splits the children, so `9` belongs to the upper
  // bound.
  auto range = Pattern::cast(find("match v { - 1 ..= 9 => 1 }", K::Pattern))->range();
  ASSERT_TRUE(range && range->lower && range->upper);
  EXPECT_EQ(range->lower->text(), "-1");
  EXPECT_EQ(range->lower->minus_signs.size(), 1u);
  EXPECT_EQ(range->upper->text(), "9");
  EXPECT_EQ(range->op.text(), "..=");
  EXPECT_FALSE(Pattern::cast(find("match v { x => 1 }", K::Pattern))->range());

  auto fields = [](PatternFieldIter it) {
    std::string out;
    while (auto f = it.next()) {
      // A field prints as its name, then `:` if it has a colon, then `=` and the sub-pattern if it
      // has one. `x` is thus a shorthand field, and `y: 0` gives `y:=0`.
      out += std::string(f->name.text()) + (f->colon ? ":" : "") +
             (f->pattern ? "=" + std::string(f->pattern->syntax().text()) : "") + " ";
    }
    EXPECT_FALSE(it.next()) << "an exhausted iterator keeps giving nothing";
    return out;
  };
  // The `..` ends the walk and is not itself returned as a field.
  EXPECT_EQ(fields(Pattern::cast(find("match v { P { x, y: 0, .. } => 1 }", K::Pattern))->fields()), "x y:=0 ");
  // A tuple-struct pattern has no `{`, so the `x` in its parentheses is not a field.
  EXPECT_EQ(fields(Pattern::cast(find("match v { Some(x) => 1 }", K::Pattern))->fields()), "");
  {
    // After a field's colon a `,` comes before any pattern: the field has
    // its colon and no sub-pattern, and the walk goes on after the `,`.
    TreeBuilder b;
    b.start_node(K::Pattern);
    b.token(K::Ident, "P");
    b.token(K::LBrace, "{");
    b.token(K::Ident, "a");
    b.token(K::Colon, ":");
    b.token(K::Comma, ",");
    b.token(K::Ident, "b");
    b.token(K::RBrace, "}");
    b.finish_node();
    EXPECT_EQ(fields(Pattern::cast(b.finish())->fields()), "a: b ");
  }
}

TEST(AstAccessorTest, UseImports) {
  auto imports = [](std::string_view text) {
    UseImportIter it = UseDecl::cast(find(text, K::UseDecl))->imports();
    std::string out;
    while (auto import = it.next()) {
      // Segments are joined by `::`, an alias follows ` as `, and `; ` closes each import, so the
      // string also shows how many imports came out.
      for (std::size_t i = 0; i < import->segments.size(); ++i) {
        out += (i ? "::" : "") + std::string(import->segments[i].text());
      }
      if (import->alias) out += " as " + std::string(import->alias->text());
      out += "; ";
    }
    EXPECT_FALSE(it.next());
    return out;
  };
  // The prefix `a` is put before each name of the group, giving `a::b` and `a::c`. The alias `d`
  // is kept apart and does not become a segment.
  EXPECT_EQ(imports("use a::{b, c as d};"), "a::b; a::c as d; ");
  EXPECT_EQ(imports("use a::b::{c, d as e};"), "a::b::c; a::b::d as e; ");
  // An empty group still gives one import, the prefix itself.
  EXPECT_EQ(imports("use a::{};"), "a; ");
  // The walk starts at the first identifier or `self`, so `pub` and `use` never become segments.
  EXPECT_EQ(imports("pub use self::x;"), "self::x; ");
  EXPECT_EQ(imports("use self::{x, y as z};"), "self::x; self::y as z; ");
  // In unfinished text, an `as` without a name gives no alias, and in the next case a trailing
  // `::` adds no segment. What was already read is still returned.
  EXPECT_EQ(imports("use a as"), "a; ");
  EXPECT_EQ(imports("use a::"), "a; ");
  EXPECT_EQ(imports("use a::{b,\n c};"), "a::b; a::c; ");
}

TEST(AstAccessorTest, SignificantTokensSkipTrivia) {
  SyntaxNode pattern = find("match v { - /* c */ 1 => 2 }", K::Pattern);
  // The comment and the spaces between `-` and `1` drop out, and nothing is put in their place.
  EXPECT_EQ(significant_text(pattern), "-1");
  auto tokens = significant_tokens(pattern);
  int n = 0;
  while (tokens.next()) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(tokens.next());
}

// ---- attribute lowering

std::string render(const core::MetaValue& v);
// Items and values contain each other, which is why the overload for values is declared ahead. A
// kind added to core::MetaItem needs its own branch here, as the lambda returns nothing outside
// its branches.
std::string render(const core::MetaItem& m) {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, core::MetaItem::Word>) return "Word(" + k.name + ")";
        if constexpr (std::is_same_v<T, core::MetaItem::NameValue>) return "NameValue(" + k.name + ", " + render(k.value) + ")";
        if constexpr (std::is_same_v<T, core::MetaItem::List>) {
          std::string out = "List(" + k.name;
          // The list's name comes first, so each item can bring its own comma; a list without
          // items gives just `List(name)`.
          for (const auto& i : k.items) out += ", " + render(i);
          return out + ")";
        }
        if constexpr (std::is_same_v<T, core::MetaItem::Literal>) return "Literal(" + render(k.value) + ")";
      },
      m.kind);
}
std::string render(const core::MetaValue& v) {
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, core::MetaValue::String>) return "String(" + k.text + ")";
        if constexpr (std::is_same_v<T, core::MetaValue::Bool>) return k.value ? "Bool(true)" : "Bool(false)";
        if constexpr (std::is_same_v<T, core::MetaValue::Int>) return "Int(" + std::to_string(k.value) + ")";
        // A float is shown by its text, never converted, so `1e999`, too large for a double, can
        // still be compared. An integer is held as a number, so `1_000` shows as 1000.
        if constexpr (std::is_same_v<T, core::MetaValue::Float>) return "Float(" + k.text + ")";
        if constexpr (std::is_same_v<T, core::MetaValue::Path>) return "Path(" + k.text + ")";
        if constexpr (std::is_same_v<T, core::MetaValue::List>) {
          std::string out = "List(";
          // No name leads here, so the comma is left out before the first item.
          for (std::size_t i = 0; i < k.items.size(); ++i) out += (i ? ", " : "") + render(k.items[i]);
          return out + ")";
        }
      },
      v.kind);
}
std::string render(const core::Attribute& a) {
  std::string out = a.name + "[";
  for (std::size_t i = 0; i < a.args.size(); ++i) out += (i ? ", " : "") + render(a.args[i]);
  return out + "]";
}

// Every Attribute node of a parsed text, lowered; the first failure alone.
std::string editor_attributes(std::string_view text) {
  Parse p = parse_source_file(text);
  std::string out;
  for (const auto& ev : p.root.preorder()) {
    // A node is met on entering and on leaving; without this check each attribute would be lowered
    // twice.
    if (ev.kind != WalkEventKind::Enter) continue;
    auto attribute = Attribute::cast(ev.element);
    if (!attribute) continue;
    auto converted = attribute->to_core();
    // The records made so far stay in front of the message: `#[a] #["s"] #[c]` gives `a[] error:
    // ...`, and `c` is never reached.
    if (!converted) return out + "error: " + converted.error();
    out += render(*converted) + " ";
  }
  return out;
}

TEST(AttributeLoweringTest, RecordsAndTheTenMessages) {
  // A value given straight to the attribute, as in `#[doc = "text"]`, becomes a single Literal
  // argument, while `feature = "x"` inside parentheses becomes a NameValue. 9223372036854775807 is
  // the largest i64, so the row after it, one higher, is refused. Strings lose their quotes but
  // keep their backslashes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"#[inline]", "inline[] "},
      {"#[cfg(feature = \"x\")]", "cfg[NameValue(feature, String(x))] "},
      {"#[doc = \"text\"]", "doc[Literal(String(text))] "},
      {"#[x(1, y, z = [1, 2])]", "x[Literal(Int(1)), Word(y), NameValue(z, List(Int(1), Int(2)))] "},
      {"#[a::b]", "a::b[] "},
      {"#[x = foo::bar]", "x[Literal(Path(foo::bar))] "},
      {"#[x = true, y]", "x[Literal(Bool(true))] "},
      {"#[\"s\"]", "error: attribute name must be an identifier"},
      {"#[x = 1_000]", "x[Literal(Int(1000))] "},
      {"#[x = 9223372036854775807]", "x[Literal(Int(9223372036854775807))] "},
      {"#[x = 9223372036854775808]", "error: attribute integer is outside the i64 range"},
      {"#[x = 0x10]", "error: attribute integer is outside the i64 range"},
      {"#[x = 1.5e3]", "x[Literal(Float(1.5e3))] "},
      {"#[x = 1_0.5]", "x[Literal(Float(10.5))] "},
      {"#[x = 1e999]", "x[Literal(Float(1e999))] "},
      {"#[x = \"a\\\"b\"]", "x[Literal(String(a\\\"b))] "},
      {"#[x = -1]", "error: attribute value must be a literal"},
      {"#[x = ]", "error: attribute value must be a literal"},
      {"#[x(\"abc)]", "error: attribute string must use double quotes"},
      {"#[a] #[\"s\"] #[c]", "a[] error: attribute name must be an identifier"},
  };
  for (const auto& [text, want] : cases) {
    // The function gives the attribute a declaration to stand on.
    const std::string source = std::string(text) + " fn f() {}";
    EXPECT_EQ(editor_attributes(source), want) << text;
  }
  // attributes_to_core stops at the first failing attribute of a node.
  auto all = attributes_to_core(find("#[a] #[\"s\"] #[c] fn f() {}", K::FnDecl));
  // Reading error() is allowed just when there is no value, so the test has to stop here if the
  // lowering succeeded.
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "attribute name must be an identifier");
  auto two = attributes_to_core(find("#[a] #[b = 1] fn f() {}", K::FnDecl));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST(AttributeLoweringTest, BrokenNodesGiveTheirMessages) {
  auto lowered = [](std::initializer_list<std::pair<K, const char*>> tokens, K node, bool value_child) {
    TreeBuilder b;
    b.start_node(node);
    for (auto [k, text] : tokens) b.token(k, text);
    // The MetaValue child comes after the tokens, where a value would follow the `=`, and is left
    // empty.
    if (value_child) {
      b.start_node(K::MetaValue);
      b.finish_node();
    }
    b.finish_node();
    SyntaxNode n = b.finish();
    // A node has one kind, so at most one of these casts succeeds. The MetaValue cast at the end
    // is not checked, so `node` must be one of the three kinds handled here.
    if (auto a = Attribute::cast(n)) {
      auto r = a->to_core();
      return r ? std::string("ok") : r.error();
    }
    if (auto m = MetaItem::cast(n)) {
      auto r = m->to_core();
      return r ? std::string("ok") : r.error();
    }
    auto r = MetaValue::cast(n)->to_core();
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(lowered({{K::Hash, "#"}, {K::LBracket, "["}, {K::RBracket, "]"}}, K::Attribute, false),
            "attribute is missing its meta item");
  EXPECT_EQ(lowered({}, K::MetaItem, false), "empty attribute meta item");
  EXPECT_EQ(lowered({{K::Eq, "="}}, K::MetaItem, false), "attribute meta item is missing a name");
  EXPECT_EQ(lowered({{K::Ident, "x"}, {K::Eq, "="}}, K::MetaItem, false), "attribute `x` is missing its value");
  // The tokens are those of the case before; the added MetaValue changes the message from a
  // missing value to an empty one.
  EXPECT_EQ(lowered({{K::Ident, "x"}, {K::Eq, "="}}, K::MetaItem, true), "empty attribute value");
  // Whitespace does not count as content, so this value is as empty as one without tokens.
  EXPECT_EQ(lowered({{K::Whitespace, " "}}, K::MetaValue, false), "empty attribute value");
}

// The compiler's reader on the same attribute text: its records, or its
// error message.
std::string compiler_attributes(std::string_view text) {
  // Setting up the parser can fail before any attribute is read, as it does for an unterminated
  // string. Both kinds of failure get the same `error: ` prefix, which is_error depends on.
  auto parser = parser::Parser::over_text(text, 0, 512);
  if (!parser) return "error: " + parser.error().message;
  auto attributes = parser->parse_outer_attributes();
  if (!attributes) return "error: " + attributes.error()->message;
  std::string out;
  // The records are written just as editor_attributes writes them, trailing space included, so the
  // two strings can be compared directly.
  for (const core::Attribute& a : *attributes) out += render(a) + " ";
  return out;
}

// Searching backwards from position 0 can match only at the start. Text with records ahead of its
// error does not count as an error, so the texts compared this way hold one attribute each.
bool is_error(const std::string& s) { return s.rfind("error: ", 0) == 0; }

TEST(AttributeLoweringTest, AgreesWithTheCompilerParser) {
  // Both accept with equal records, or both refuse. The messages are each
  // parser's own; where they differ the case names both.
  struct Case {
    std::string_view text;
    std::string_view editor_message;    // empty when both accept or the messages agree
    std::string_view compiler_message;
  };
  const Case cases[] = {
      {"#[inline]", "", ""},
      {"#[cfg(all(feature = \"a\", not(b)))]", "", ""},
      {"#[x(1, y, z = [1, 2.5, \"s\", p::q])]", "", ""},
      {"#[a::b = c::d]", "", ""},
      {"#[fn]", "", ""},
      {"#[x = 1_000]", "", ""},
      {"#[x = 1e999]", "", ""},
      {"#[x = false]", "", ""},
      {"#[x = 9223372036854775808]", "", ""},
      {"#[x = 0b1]", "", ""},
      {"#[\"s\"]", "", ""},
      // The compiler stops at the lexer's error first.
      {"#[x(\"abc)]", "attribute string must use double quotes", "unterminated string"},
      {"#[true]", "", ""},
      {"#[x = -1]", "attribute value must be a literal", "attribute value must be a literal, path, or homogeneous list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string editor = editor_attributes(std::string(c.text) + " fn f() {}");
    const std::string compiler = compiler_attributes(std::string(c.text) + " fn f() {}");
    // Acceptance is compared first, with both strings in the failure text, since a row may name
    // two different messages.
    EXPECT_EQ(is_error(editor), is_error(compiler)) << editor << " vs " << compiler;
    if (!is_error(editor)) {
      EXPECT_EQ(editor, compiler);
    }
    // The editor's message alone decides the branch, so a row whose messages differ has to fill in
    // both. With it empty the whole strings must match, and a row that both sides refuse then
    // demands the same wording.
    if (!c.editor_message.empty()) {
      EXPECT_EQ(editor, "error: " + std::string(c.editor_message));
      EXPECT_EQ(compiler, "error: " + std::string(c.compiler_message));
    } else {
      EXPECT_EQ(editor, compiler);
    }
  }
}

TEST(AttributeLoweringTest, EveryAttributeOfTheCorpusAgreesWithTheCompiler) {
  const std::filesystem::path root = test_support::source_dir();
  std::size_t attributes = 0;
  for (const char* dir : {"tests/e2e", "tests/programs", "examples", "common/resources/std"}) {
    // A directory that does not exist is passed over; the count at the end keeps the test from
    // passing when nothing was found at all.
    if (!std::filesystem::exists(root / dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / dir)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".kez" && ext != ".kezi")) continue;
      // Binary mode keeps the line endings as they are in the file, so the parser gets its exact
      // bytes.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      Parse p = parse_source_file(ss.str());
      for (const auto& ev : p.root.preorder()) {
        if (ev.kind != WalkEventKind::Enter) continue;
        auto attribute = Attribute::cast(ev.element);
        if (!attribute) continue;
        // The attribute is rebuilt from its significant tokens with nothing between them, so
        // `#[x(1, y)]` goes to the compiler as `#[x(1,y)]`. Comments and line breaks inside it are
        // gone.
        const std::string text(significant_text(attribute->syntax()));
        auto converted = attribute->to_core();
        // The added space matches the one compiler_attributes puts after each record; without it
        // equal records would compare as different.
        const std::string editor = converted ? render(*converted) + " " : "error: " + converted.error();
        const std::string compiler = compiler_attributes(text + " fn f() {}");
        // Where both sides refuse, the wording is not compared, since each parser has its own
        // messages.
        EXPECT_EQ(is_error(editor), is_error(compiler)) << entry.path() << ": " << text;
        if (!is_error(editor)) {
          EXPECT_EQ(editor, compiler) << entry.path() << ": " << text;
        }
        ++attributes;
      }
    }
  }
  // Without this check the test would pass on an empty corpus, having compared nothing.
  EXPECT_GT(attributes, 0u);
}

}  // namespace
}  // namespace kez::syntax::ast
