#pragma once
// The typed face of the syntax tree. A typed node is a view of one syntax
// node of one kind: it holds only that node's handle, caches nothing, and
// answers every question by scanning the node's direct children when asked.
// On broken text any child may be missing, so accessors return nothing
// rather than fail; the rules of which child is meant (first or last, before
// or after which token) are exact, so every reader gets the same answer from
// the same tree. Casts and child searches allocate nothing.
//
// The wrappers are written through one macro (KEZ_AST_NODE_BODY) that gives
// each its kind, `cast` and `syntax`; the four classifying enums are variants
// whose alternative index is the form number readers rely on.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/core/cfg.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::syntax::ast {

// ---- generic searches over the direct children of one node

// The first child token of `kind`; child nodes are passed over, never entered.
std::optional<SyntaxToken> token(const SyntaxNode& node, SyntaxKind kind);

// The first child node that casts to T (a wrapper or a classifying enum).
template <class T>
std::optional<T> child(const SyntaxNode& node) {
  for (const SyntaxNode& c : node.children()) {
    if (auto cast = T::cast(c)) return cast;
  }
  return std::nullopt;
}

#define KEZ_AST_NODE_BODY(Name)                                          \
 public:                                                                 \
  static constexpr SyntaxKind KIND = SyntaxKind::Name;                   \
  static bool can_cast(SyntaxKind kind) { return kind == KIND; }         \
  static std::optional<Name> cast(const SyntaxNode& node) {              \
    if (node.kind() != KIND) return std::nullopt;                        \
    return Name(node);                                                   \
  }                                                                      \
  const SyntaxNode& syntax() const { return node_; }                     \
  friend bool operator==(const Name& a, const Name& b) {                 \
    return a.node_ == b.node_;                                           \
  }                                                                      \
                                                                         \
 private:                                                                \
  explicit Name(const SyntaxNode& node) : node_(node) {}                 \
  SyntaxNode node_;                                                      \
                                                                         \
 public:

// Declarations, fields, variants, parameters and generic parameters carry a
// name: the first child identifier token (AnnotationDecl: the second).
#define KEZ_AST_NAMED                                                    \
  std::optional<SyntaxToken> name() const;                               \
  std::optional<std::string> name_text() const {                         \
    auto n = name();                                                     \
    if (!n) return std::nullopt;                                         \
    return std::string(n->text());                                       \
  }

class Block;
class IfExpr;
class Pattern;
class VariantList;
class Expr;
class Stmt;

class SourceFile {
  KEZ_AST_NODE_BODY(SourceFile)
};
class AnnotationDecl {
  KEZ_AST_NODE_BODY(AnnotationDecl)
  KEZ_AST_NAMED
  // Child nodes in order; readers narrow to the ParamDecl ones.
  Children params() const { return node_.children(); }
};
class FnDecl {
  KEZ_AST_NODE_BODY(FnDecl)
  KEZ_AST_NAMED
};
class StructDecl {
  KEZ_AST_NODE_BODY(StructDecl)
  KEZ_AST_NAMED
};
class EnumDecl {
  KEZ_AST_NODE_BODY(EnumDecl)
  KEZ_AST_NAMED
  std::optional<VariantList> variant_list() const;
};
class TraitDecl {
  KEZ_AST_NODE_BODY(TraitDecl)
  KEZ_AST_NAMED
  // Child nodes in order; readers narrow to the TraitMethodSig ones.
  Children methods() const { return node_.children(); }
};
class ImplDecl {
  KEZ_AST_NODE_BODY(ImplDecl)
  // The implemented type: the identifier after `for`, else the first one.
  std::optional<SyntaxToken> type_name() const;
};
class UseImportIter;
class UseDecl {
  KEZ_AST_NODE_BODY(UseDecl)
  UseImportIter imports() const;
};
class ExternBlock {
  KEZ_AST_NODE_BODY(ExternBlock)
};
class MetaItem;
class Attribute {
  KEZ_AST_NODE_BODY(Attribute)
  std::optional<MetaItem> meta_item() const;
  std::expected<core::Attribute, std::string> to_core() const;
};
class MetaItem {
  KEZ_AST_NODE_BODY(MetaItem)
  std::expected<core::MetaItem, std::string> to_core() const;
};
class MetaValue {
  KEZ_AST_NODE_BODY(MetaValue)
  std::expected<core::MetaValue, std::string> to_core() const;
};
class ParamDecl {
  KEZ_AST_NODE_BODY(ParamDecl)
  KEZ_AST_NAMED
};
class GenericParams {
  KEZ_AST_NODE_BODY(GenericParams)
};
class GenericParam {
  KEZ_AST_NODE_BODY(GenericParam)
  KEZ_AST_NAMED
};
class WhereClause {
  KEZ_AST_NODE_BODY(WhereClause)
};
class FieldDecl {
  KEZ_AST_NODE_BODY(FieldDecl)
  KEZ_AST_NAMED
};
class FieldList {
  KEZ_AST_NODE_BODY(FieldList)
};
class EnumVariant {
  KEZ_AST_NODE_BODY(EnumVariant)
  KEZ_AST_NAMED
};
class VariantList {
  KEZ_AST_NODE_BODY(VariantList)
};
class TraitMethodSig {
  KEZ_AST_NODE_BODY(TraitMethodSig)
  KEZ_AST_NAMED
};
class ExternFnDecl {
  KEZ_AST_NODE_BODY(ExternFnDecl)
  KEZ_AST_NAMED
};
class PathType {
  KEZ_AST_NODE_BODY(PathType)
};
class RefType {
  KEZ_AST_NODE_BODY(RefType)
};
class TupleType {
  KEZ_AST_NODE_BODY(TupleType)
};
class FnType {
  KEZ_AST_NODE_BODY(FnType)
};
class NeverType {
  KEZ_AST_NODE_BODY(NeverType)
};
class TypeArgs {
  KEZ_AST_NODE_BODY(TypeArgs)
};
class Block {
  KEZ_AST_NODE_BODY(Block)
  // The block's value: its last statement when that is an expression
  // statement without `;`.
  std::optional<Expr> tail() const;
  // Where the block stands in the text: from its first significant token
  // (its `{`) to the end of its last (its `}`). The node itself starts at
  // the trivia before the `{`, which the tree keeps inside it; a range meant
  // for the user must not start there. A block of trivia alone: the empty
  // range at its end.
  core::TextRange braces_range() const;
};
class LetStmt {
  KEZ_AST_NODE_BODY(LetStmt)
};
class ExprStmt {
  KEZ_AST_NODE_BODY(ExprStmt)
};
class LuaStmt {
  KEZ_AST_NODE_BODY(LuaStmt)
};
class BinExpr {
  KEZ_AST_NODE_BODY(BinExpr)
  std::optional<SyntaxToken> op() const;
};
class UnaryExpr {
  KEZ_AST_NODE_BODY(UnaryExpr)
  std::optional<SyntaxToken> op() const;
};
class RangeExpr {
  KEZ_AST_NODE_BODY(RangeExpr)
};
class AssignExpr {
  KEZ_AST_NODE_BODY(AssignExpr)
  std::optional<SyntaxToken> op() const;
};
class TryExpr {
  KEZ_AST_NODE_BODY(TryExpr)
};
class CallExpr {
  KEZ_AST_NODE_BODY(CallExpr)
};
class MethodCallExpr {
  KEZ_AST_NODE_BODY(MethodCallExpr)
};
class FieldExpr {
  KEZ_AST_NODE_BODY(FieldExpr)
};
class IndexExpr {
  KEZ_AST_NODE_BODY(IndexExpr)
};
class PathExpr {
  KEZ_AST_NODE_BODY(PathExpr)
};
class LiteralExpr {
  KEZ_AST_NODE_BODY(LiteralExpr)
  std::optional<SyntaxToken> value() const;
};
class ParenExpr {
  KEZ_AST_NODE_BODY(ParenExpr)
};
class IfExpr {
  KEZ_AST_NODE_BODY(IfExpr)
  std::optional<Block> then_block() const;
  std::optional<Expr> condition() const;
  std::optional<Block> else_block() const;
  std::optional<IfExpr> else_if() const;
};
class MatchExpr {
  KEZ_AST_NODE_BODY(MatchExpr)
};
class MatchArm {
  KEZ_AST_NODE_BODY(MatchArm)
  std::optional<Expr> guard() const;
  std::optional<Expr> body() const;
};
class LoopExpr {
  KEZ_AST_NODE_BODY(LoopExpr)
};
class WhileStmt {
  KEZ_AST_NODE_BODY(WhileStmt)
  std::optional<Expr> condition() const;
};
class ForStmt {
  KEZ_AST_NODE_BODY(ForStmt)
  // The iterable, found as WhileStmt::condition finds a condition.
  std::optional<Expr> iter() const;
};
class ReturnStmt {
  KEZ_AST_NODE_BODY(ReturnStmt)
};
class BreakStmt {
  KEZ_AST_NODE_BODY(BreakStmt)
};
class ContinueStmt {
  KEZ_AST_NODE_BODY(ContinueStmt)
};
class StructLitExpr {
  KEZ_AST_NODE_BODY(StructLitExpr)
  // The identifier and `self` tokens before the first `{`, in order.
  std::vector<SyntaxToken> path_segments() const;
};
class TableExpr {
  KEZ_AST_NODE_BODY(TableExpr)
};
class ArrayExpr {
  KEZ_AST_NODE_BODY(ArrayExpr)
};
class ClosureExpr {
  KEZ_AST_NODE_BODY(ClosureExpr)
};
class ArgList {
  KEZ_AST_NODE_BODY(ArgList)
};

// ---- patterns

enum class PatternKind : std::uint8_t { Unknown, Wildcard, Binding, Literal, Range, Path, TupleStruct, Struct };

struct PatternLiteral {
  std::vector<SyntaxToken> minus_signs;
  SyntaxToken literal;
  // The minus signs' texts then the literal's, with nothing between.
  std::string text() const;
};

struct PatternRange {
  std::optional<PatternLiteral> lower;
  std::optional<PatternLiteral> upper;
  SyntaxToken op;
};

class PatternFieldIter;

class Pattern {
  KEZ_AST_NODE_BODY(Pattern)
  PatternKind kind() const;
  std::optional<SyntaxToken> binding_name() const;
  std::optional<PatternRange> range() const;
  PatternFieldIter fields() const;
};

struct PatternField {
  SyntaxToken name;
  std::optional<SyntaxToken> colon;
  std::optional<Pattern> pattern;
};

// The fields of a struct pattern, up to `..` or `}`.
class PatternFieldIter {
 public:
  explicit PatternFieldIter(const SyntaxNode& pattern);
  std::optional<PatternField> next();

 private:
  std::vector<SyntaxElement> children_;
  std::size_t pos_ = 0;
};

// The literal of a run of a pattern's direct children: minus signs collected
// until the first literal token; nothing without a literal.
std::optional<PatternLiteral> pattern_literal(const std::vector<SyntaxElement>& run);

// ---- use imports

struct UseImport {
  std::vector<SyntaxToken> segments;
  std::optional<SyntaxToken> alias;
};

// The imports of one use declaration, walked over its tokens from the first
// identifier or `self`; a `}` ends the group prefix (groups hold single names).
class UseImportIter {
 public:
  explicit UseImportIter(const SyntaxNode& use_decl);
  std::optional<UseImport> next();
  void skip_trivia();

 private:
  std::vector<SyntaxToken> tokens_;
  std::vector<SyntaxToken> prefix_;
  std::size_t pos_ = 0;
};

// ---- classifying enums; the alternative index is the form number

class Item {
 public:
  using Variant = std::variant<AnnotationDecl, FnDecl, StructDecl, EnumDecl, TraitDecl, ImplDecl, ExternBlock, UseDecl>;
  static std::optional<Item> cast(const SyntaxNode& node);
  const SyntaxNode& syntax() const;
  std::size_t index() const { return value.index(); }
  Variant value;
};

class Stmt {
 public:
  using Variant = std::variant<LetStmt, ExprStmt, LuaStmt, ReturnStmt, WhileStmt, LoopExpr, ForStmt, BreakStmt,
                               ContinueStmt>;
  static std::optional<Stmt> cast(const SyntaxNode& node);
  const SyntaxNode& syntax() const;
  std::size_t index() const { return value.index(); }
  Variant value;
};

class Expr {
 public:
  using Variant = std::variant<BinExpr, UnaryExpr, RangeExpr, ClosureExpr, LoopExpr, AssignExpr, TryExpr, CallExpr,
                               MethodCallExpr, FieldExpr, IndexExpr, PathExpr, LiteralExpr, ArrayExpr, ParenExpr,
                               IfExpr, MatchExpr, StructLitExpr, TableExpr, Block>;
  static std::optional<Expr> cast(const SyntaxNode& node);
  const SyntaxNode& syntax() const;
  std::size_t index() const { return value.index(); }
  Variant value;
};

class Type {
 public:
  using Variant = std::variant<PathType, RefType, TupleType, FnType, NeverType>;
  static std::optional<Type> cast(const SyntaxNode& node);
  const SyntaxNode& syntax() const;
  std::size_t index() const { return value.index(); }
  Variant value;
};

// The first (0) or second (1) child node that is an expression; other child
// nodes (patterns, argument lists, types) are not counted.
std::optional<Expr> nth_child(const SyntaxNode& node, std::size_t index);

// ---- receivers of a function node (FnDecl or TraitMethodSig)

enum class ReceiverKind : std::uint8_t { Value = 0, Ref = 1, RefMut = 2 };

// The `self` child token between the node's `(` and `)`.
std::optional<SyntaxToken> self_receiver_token(const SyntaxNode& fn);
std::optional<ReceiverKind> receiver_kind(const SyntaxNode& fn);
// As one byte: 0 `self` (also `mut self`), 1 `&self`, 2 `&mut self`, 3 none.
std::uint8_t receiver_kind_byte(const SyntaxNode& fn);

// ---- significant tokens of a subtree (kinds above 2), in source order

class SignificantTokens {
 public:
  explicit SignificantTokens(const SyntaxNode& node) : tokens_(node.tokens()) {}
  std::optional<SyntaxToken> next();

 private:
  TokenRange tokens_;
};
SignificantTokens significant_tokens(const SyntaxNode& node);
std::string significant_text(const SyntaxNode& node);

// ---- attribute lowering

// A literal element (a token, or a node, which is refused) as a value.
std::expected<core::MetaValue, std::string> meta_literal(const SyntaxElement& element);
// The node's Attribute children in source order, or the first failure.
std::expected<std::vector<core::Attribute>, std::string> attributes_to_core(const SyntaxNode& node);

}  // namespace kez::syntax::ast
