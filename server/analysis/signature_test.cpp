// Signature texts and keys read from the editor tree, the two text
// splitters, and generic parameters and where predicates from both their
// syntax nodes and their texts.
#include "server/analysis/signature.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/item_tree.hpp"
#include "server/analysis/type_lowering.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;

// The nth node of `kind` in preorder; the handle keeps the parse alive.
SyntaxNode find(std::string_view text, SyntaxKind kind, int nth = 0) {
  syntax::Parse p = syntax::parse_source_file(text);
  // The count drops only on nodes of the wanted kind, because `&&` stops before `nth--` for the
  // others. With nth = 1 the first match compares 1 with 0 and leaves 0, so the second match is
  // returned. Events other than Enter are skipped so that a node counts once.
  for (const auto& ev : p.root.preorder()) {
    if (ev.kind == syntax::WalkEventKind::Enter && ev.element.kind() == kind && nth-- == 0) return ev.element;
  }
  // ADD_FAILURE records the failure and goes on, since the fatal macros need a function returning
  // void. The root is handed back so that the caller still has a node to work with.
  ADD_FAILURE() << "no " << syntax::kind_name(kind) << " in " << text;
  return p.root;
}

// The callable signature of the first function of `text`.
CallableSignature callable_of(std::string_view text) {
  const SyntaxNode fn = find(text, SyntaxKind::FnDecl);
  // Goes through item-tree lowering rather than `callable_signature` directly, so these tests also
  // cover how the parameters, receiver and return type are picked out of the function node.
  auto item = ItemTree::lower_function(fn, ItemKind::Function, FunctionKind::Plain);
  if (!item) {
    ADD_FAILURE() << "no function item in " << text;
    return {};
  }
  return std::get<CallableSignature>(item->signature().value);
}

// Expected values built this way carry a `display:` key, so an equality check against them also
// proves that the tested value was made from a text and not from tokens.
SignatureSyntax display(std::string_view text) { return SignatureSyntax::from_display(text); }
TypeRef display_ref(std::string_view text) { return TypeRef{display(text)}; }

TEST(SignatureSyntax, TypeTextsAndTokenKeys) {
  struct Case {
    std::string_view type;
    std::string_view text;
    std::string_view key;
  };
  // Each key piece is kind, byte length and text, so `mut` gives `5:3:mut;`, and renumbering the
  // token kinds changes these rows. Spaces and comments leave no piece. `>>` arrives as two `>`
  // tokens, hence the doubled `49:1:>;`. A space survives only between two words, so `Vec` follows
  // its comma directly while `mut Point` keeps one.
  const Case cases[] = {
      {"&mut Point", "&mut Point", "54:1:&;5:3:mut;30:5:Point;"},
      {"HashMap<String, Vec<i64>>", "HashMap<String,Vec<i64>>",
       "30:7:HashMap;47:1:<;30:6:String;64:1:,;30:3:Vec;47:1:<;30:3:i64;49:1:>;49:1:>;"},
      // `dyn` is a word like every other keyword, so the name stays apart.
      {"&dyn Show", "&dyn Show", "54:1:&;15:3:dyn;30:4:Show;"},
      {"&mut dyn Show", "&mut dyn Show", "54:1:&;5:3:mut;15:3:dyn;30:4:Show;"},
      {"fn(i64) -> bool", "fn(i64)->bool", "3:2:fn;69:1:(;30:3:i64;70:1:);59:2:->;30:4:bool;"},
      {"( i64 , String )", "(i64,String)", "69:1:(;30:3:i64;64:1:,;30:6:String;70:1:);"},
      {"a :: /* c */ B", "a::B", "30:1:a;61:2:::;30:1:B;"},
      {"!", "!", "53:1:!;"},
  };
  for (const Case& c : cases) {
    const std::string source = "struct S { f: " + std::string(c.type) + " }";
    // The field's name is a token and `children()` gives nodes only, so the first child is the
    // type.
    const TypeRef ref = TypeRef::from_type(find(source, SyntaxKind::FieldDecl).children().next().value());
    ASSERT_TRUE(ref.syntax) << c.type;
    EXPECT_EQ(ref.syntax->text, c.text) << c.type;
    EXPECT_EQ(ref.syntax->key, c.key) << c.type;
  }
}

// A reference to a trait object reads as the trait once lowered: the text
// keeps `dyn` apart from the name it qualifies.
TEST(SignatureSyntax, DynReferencesLowerLikeTheirTrait) {
  TypeLoweringContext context;
  // Only `Show` resolves, to an arbitrary id. If `dyn` were glued to the name in the text, the
  // lookup would ask for another path and get nothing.
  context.path_resolver = [](std::string_view path) -> std::optional<DefId> {
    if (path == "Show") return DefId(7);
    return std::nullopt;
  };
  const Ty show = context.lower_syntax("Show");
  // Checked first so that the loop compares against a resolved named type; two types that both
  // failed to resolve could otherwise compare equal.
  ASSERT_EQ(show.kind(), TyKind::Named);
  for (std::string_view type : {"&dyn Show", "&mut dyn Show"}) {
    const std::string source = "struct S { f: " + std::string(type) + " }";
    const TypeRef ref = TypeRef::from_type(find(source, SyntaxKind::RefType));
    ASSERT_TRUE(ref.syntax) << type;
    EXPECT_EQ(context.lower_syntax(ref.syntax->text), show) << type;
  }
}

TEST(SignatureSyntax, DisplayKeysCountBytesAndDifferFromTokenKeys) {
  EXPECT_EQ(display("()").key, "display:2:()");
  EXPECT_EQ(display("").key, "display:0:");
  // The length counts UTF-8 bytes: one letter, two bytes.
  EXPECT_EQ(display("é").key, "display:2:é");
  // Same text, different origin: unequal.
  const SignatureSyntax from_tokens = canonical_syntax(find("struct S { f: Point }", SyntaxKind::PathType));
  EXPECT_EQ(from_tokens.text, "Point");
  // The keys are `30:5:Point;` and `display:5:Point`; equality compares both members, so equal
  // texts are not enough.
  EXPECT_NE(from_tokens, display("Point"));
}

TEST(TypeRef, MissingWithoutANodeOrWithoutText) {
  EXPECT_TRUE(TypeRef::from_type(std::nullopt).is_missing());
  // `f:` with nothing after it leaves a type node without tokens.
  const SyntaxNode field = find("struct S { f: }", SyntaxKind::FieldDecl);
  std::optional<SyntaxNode> type;
  for (const SyntaxNode& c : field.children()) type = c;
  ASSERT_TRUE(type);
  EXPECT_EQ(type->kind(), SyntaxKind::PathType);
  // The node exists but has no text, so this is a different case from the absent node at the top
  // of the test, with the same result.
  EXPECT_TRUE(TypeRef::from_type(type).is_missing());
}

TEST(CallableSignature, ReturnTypes) {
  EXPECT_EQ(callable_of("fn f() {}").return_type, display_ref("()"));
  const CallableSignature with = callable_of("fn f() -> i64 {}");
  ASSERT_TRUE(with.return_type.syntax);
  EXPECT_EQ(with.return_type.syntax->key, "30:3:i64;");
  // An arrow with no type after it: a return-type node without tokens.
  EXPECT_TRUE(callable_of("fn f() -> {}").return_type.is_missing());
}

TEST(CallableSignature, ReceiverAndParameters) {
  const CallableSignature s = callable_of("fn m(&mut self, x: i64, ys: Vec<i64>) {}");
  EXPECT_EQ(s.receiver, ReceiverKind::RefMut);
  ASSERT_EQ(s.params.size(), 2u);
  EXPECT_EQ(s.params[0].name, "x");
  EXPECT_EQ(s.params[1].name, "ys");
  ASSERT_TRUE(s.params[1].ty.syntax);
  EXPECT_EQ(s.params[1].ty.syntax->text, "Vec<i64>");

  EXPECT_EQ(callable_of("fn m(self) {}").receiver, ReceiverKind::Value);
  EXPECT_EQ(callable_of("fn m(&self) {}").receiver, ReceiverKind::Ref);
  EXPECT_EQ(callable_of("fn m(x: i64) {}").receiver, std::nullopt);

  // A parameter's name is its own identifier token, never one inside its
  // type: `: Foo` has no name.
  const CallableSignature nameless = callable_of("fn m(: Foo) {}");
  ASSERT_EQ(nameless.params.size(), 1u);
  EXPECT_EQ(nameless.params[0].name, std::nullopt);
  ASSERT_TRUE(nameless.params[0].ty.syntax);
  EXPECT_EQ(nameless.params[0].ty.syntax->text, "Foo");
}

TEST(GenericParams, BoundsFromTheParameterText) {
  // `V` covers three traps at once: the `::` in its bound is no constraint colon, the comma in
  // `Map<K, W>` does not end the parameter, and the closing `>>>` has to be counted as three
  // levels.
  const CallableSignature s = callable_of("fn f<T: Show + Clone, U, V: a::Into<Map<K, W>>>() {}");
  ASSERT_TRUE(s.generic_syntax);
  EXPECT_EQ(s.generic_syntax->text, "<T:Show+Clone,U,V:a::Into<Map<K,W>>>");
  ASSERT_EQ(s.generics.size(), 3u);

  const GenericParamData& t = s.generics[0];
  EXPECT_EQ(t.name, "T");
  // Bounds are cut from the parameter's text and so carry display keys, while the parameter
  // itself, checked below, keeps its token key.
  EXPECT_EQ(t.bounds, (std::vector<TypeRef>{display_ref("Show"), display_ref("Clone")}));
  EXPECT_EQ(t.syntax.text, "T:Show+Clone");
  EXPECT_EQ(t.syntax.key, "30:1:T;62:1::;30:4:Show;34:1:+;30:5:Clone;");

  EXPECT_EQ(s.generics[1].name, "U");
  EXPECT_TRUE(s.generics[1].bounds.empty());
  EXPECT_EQ(s.generics[2].bounds, std::vector<TypeRef>{display_ref("a::Into<Map<K,W>>")});

  EXPECT_FALSE(callable_of("fn f() {}").generic_syntax);
  // An empty list is still a generic syntax, with no parameters.
  const CallableSignature empty = callable_of("fn f<>() {}");
  ASSERT_TRUE(empty.generic_syntax);
  EXPECT_EQ(empty.generic_syntax->text, "<>");
  EXPECT_TRUE(empty.generics.empty());
}

TEST(GenericParams, ExternFunctionsReadThemFromTheTokenRunAfterTheName) {
  syntax::Parse p = syntax::parse_source_file("extern \"lua\" { fn pick<T: Show, U<V>>(a: T) -> U; }");
  const ItemTree tree = ItemTree::lower(p.root);
  ASSERT_EQ(tree.items().size(), 1u);
  const auto& s = std::get<CallableSignature>(tree.items()[0].signature().value);
  ASSERT_TRUE(s.generic_syntax);
  EXPECT_EQ(s.generic_syntax->text, "<T:Show,U<V>>");
  // The whole list keeps a token key, but its two parameters are cut from the text and so compare
  // equal to display values.
  EXPECT_EQ(s.generic_syntax->key, "47:1:<;30:1:T;62:1::;30:4:Show;64:1:,;30:1:U;47:1:<;30:1:V;49:1:>;49:1:>;");
  ASSERT_EQ(s.generics.size(), 2u);
  EXPECT_EQ(s.generics[0].name, "T");
  EXPECT_EQ(s.generics[0].syntax, display("T:Show"));
  EXPECT_EQ(s.generics[0].bounds, std::vector<TypeRef>{display_ref("Show")});
  // There is no constraint colon in `U<V>`, so the whole piece serves as the name.
  EXPECT_EQ(s.generics[1].name, "U<V>");
  EXPECT_EQ(s.generics[1].syntax, display("U<V>"));
  EXPECT_EQ(s.abi, "lua");

  // A run that never closes goes to the last token.
  syntax::Parse open = syntax::parse_source_file("extern { fn f<T(a: T); }");
  const ItemTree open_tree = ItemTree::lower(open.root);
  ASSERT_EQ(open_tree.items().size(), 1u);
  const auto& o = std::get<CallableSignature>(open_tree.items()[0].signature().value);
  ASSERT_TRUE(o.generic_syntax);
  // With the `<` still open, neither `(` nor `;` ends the run; it goes on to the brace that closes
  // the extern block.
  EXPECT_EQ(o.generic_syntax->text.substr(0, 3), "<T(");
  EXPECT_EQ(o.generic_syntax->text.back(), '}');
}

TEST(WherePredicates, SplitAtTopLevelCommasOnly) {
  // The clause has four commas, but the one inside `Map<K, V>` is nested and the trailing one adds
  // no empty predicate, which leaves three.
  const CallableSignature s = callable_of("fn f<A, B, C>() where A: Into<Map<K, V>> + Show, B, a::C<D>: E, {}");
  ASSERT_EQ(s.where_predicates.size(), 3u);

  const WherePredicateData& a = s.where_predicates[0];
  EXPECT_EQ(a.subject, display_ref("A"));
  EXPECT_EQ(a.bounds, (std::vector<TypeRef>{display_ref("Into<Map<K,V>>"), display_ref("Show")}));
  EXPECT_EQ(a.syntax.text, "A:Into<Map<K,V>>+Show");
  EXPECT_EQ(a.syntax.key.substr(0, 16), "30:1:A;62:1::;30");

  // Without a colon the whole text is the subject and there are no bounds.
  EXPECT_EQ(s.where_predicates[1].subject, display_ref("B"));
  EXPECT_TRUE(s.where_predicates[1].bounds.empty());

  EXPECT_EQ(s.where_predicates[2].subject, display_ref("a::C<D>"));
  EXPECT_EQ(s.where_predicates[2].bounds, std::vector<TypeRef>{display_ref("E")});

  EXPECT_TRUE(where_predicates(std::nullopt).empty());
}

TEST(WherePredicates, APredicateStartingWithAColonHasAMissingSubject) {
  // The part before the colon is empty, and an empty subject is stored as missing, not as an empty
  // display text.
  const WherePredicateData p = where_predicate_data(display(":Show"));
  EXPECT_TRUE(p.subject.is_missing());
  EXPECT_EQ(p.bounds, std::vector<TypeRef>{display_ref("Show")});
  EXPECT_EQ(p.syntax, display(":Show"));
}

TEST(SplitTopLevel, Pieces) {
  struct Case {
    std::string_view text;
    char separator;
    std::vector<std::string_view> pieces;
  };
  // There is one piece more than there are top-level separators, so `A,` and the empty text still
  // end in an empty piece; callers that want none have to drop it. In `A<B,C` the bracket stays
  // open and hides the comma up to the end.
  const Case cases[] = {
      {"A,B<C,D>,E", ',', {"A", "B<C,D>", "E"}},
      {"A,", ',', {"A", ""}},
      {"", ',', {""}},
      {",", ',', {"", ""}},
      {"Show+Clone<X+Y>", '+', {"Show", "Clone<X+Y>"}},
      // Depth never goes below zero, so a stray `>` does not hide a comma.
      {">A,B", ',', {">A", "B"}},
      {"A<B,C", ',', {"A<B,C"}},
      {"é,ü", ',', {"é", "ü"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_top_level(c.text, c.separator), c.pieces) << c.text;
}

TEST(SplitConstraint, FirstSingleTopLevelColon) {
  struct Case {
    std::string_view text;
    std::string_view before;
    std::optional<std::string_view> after;
  };
  // A colon that touches another one is no constraint colon, which is why `T:::X` stays whole. In
  // `a::T:B:C` the pair is passed over, the next colon splits, and the later one stays in the
  // second part. `T:` gives an empty second part, not an absent one: the colon was there.
  const Case cases[] = {
      {"T:a::Show", "T", "a::Show"},
      {"Map<K:V>", "Map<K:V>", std::nullopt},
      {"T", "T", std::nullopt},
      {"a::b", "a::b", std::nullopt},
      {"T:", "T", ""},
      {":T", "", "T"},
      {"T:::X", "T:::X", std::nullopt},
      {"a::T:B:C", "a::T", "B:C"},
      {"é:Show", "é", "Show"},
  };
  for (const Case& c : cases) {
    const auto [before, after] = split_constraint(c.text);
    EXPECT_EQ(before, c.before) << c.text;
    EXPECT_EQ(after, c.after) << c.text;
  }
}

TEST(AggregateSignature, GenericsWithoutATextFallback) {
  const SyntaxNode s = find("struct S<T: Show> where T: Clone { x: T }", SyntaxKind::StructDecl);
  std::optional<SyntaxNode> generics;
  std::optional<SyntaxNode> where;
  for (const SyntaxNode& c : s.children()) {
    if (c.kind() == SyntaxKind::GenericParams) generics = c;
    if (c.kind() == SyntaxKind::WhereClause) where = c;
  }
  const AggregateSignature a = aggregate_signature(generics, where);
  ASSERT_TRUE(a.generic_syntax);
  EXPECT_EQ(a.generic_syntax->text, "<T:Show>");
  ASSERT_EQ(a.generics.size(), 1u);
  EXPECT_EQ(a.generics[0].syntax.text, "T:Show");
  ASSERT_EQ(a.where_predicates.size(), 1u);
  EXPECT_EQ(a.where_predicates[0].syntax.text, "T:Clone");

  // With both nodes absent there is no generic syntax at all, unlike `<>`, which is present with
  // an empty list.
  const AggregateSignature none = aggregate_signature(std::nullopt, std::nullopt);
  EXPECT_FALSE(none.generic_syntax);
  EXPECT_TRUE(none.generics.empty());
  EXPECT_TRUE(none.where_predicates.empty());
}

}  // namespace
}  // namespace kez::analysis
