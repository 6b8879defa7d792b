#pragma once
// The lowering of a parsed file to a document: declarations, blocks,
// statements, expressions and patterns. One `Lowering` serves one file; it
// counts how deeply its rendering functions nest, and once the count passes
// its limit it stops descending and reports the file as too deep, so that
// the entry point returns the text unchanged instead of risking the stack.
// Chains that the parser builds without nesting (`else if` links, left
// operand runs of operators and postfix chains) are walked in loops and take
// one level each, whatever their length.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/syntax/ast.hpp"
#include "server/syntax/format/doc.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::format {

// Nesting levels of the rendering functions that one lowering may use.
inline constexpr std::size_t LOWERING_DEPTH_LIMIT = 200;

class Lowering {
 public:
  // The file's document, or nothing when the tree nests deeper than the limit.
  std::optional<Doc> source_file(const syntax::SyntaxNode& root);

  Doc item_doc(const syntax::ast::Item& item);
  Doc fn_doc(const syntax::SyntaxNode& fn);
  Doc block_doc(const syntax::SyntaxNode& block);
  // `keep_semi`: the source's `;` after a block-like expression statement
  // must stay, since without it the statement would read differently.
  Doc stmt_doc(const syntax::ast::Stmt& stmt, bool keep_semi = false);
  Doc expr_inline(const syntax::ast::Expr& expr);
  Doc arg_list_doc(const std::optional<syntax::SyntaxNode>& args);
  Doc if_doc(const syntax::ast::IfExpr& expr);
  Doc match_doc(const syntax::ast::MatchExpr& expr);
  Doc arm_doc(const syntax::ast::MatchArm& arm);
  std::string pat_str(const syntax::ast::Pattern& pattern);

  bool too_deep() const { return too_deep_; }

 private:
  class Level;
  Doc e(const std::optional<syntax::ast::Expr>& expr);
  Doc postfix_chain(const syntax::ast::Expr& expr);
  Doc binary_chain(const syntax::ast::BinExpr& expr);
  std::vector<Doc> members_of(const syntax::SyntaxNode& list, bool keep_blank_lines,
                              syntax::SyntaxKind member_kind);

  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// ---- helpers shared by the lowering files

// The node's whole text with each run of white space made one space, trimmed;
// a node holding a line comment, a string or a Lua block keeps its text
// unchanged, since collapsing would change what those say.
std::string compact(const syntax::SyntaxNode& node);

// The node's Attribute children, one a line, before `doc`.
Doc with_attributes(const syntax::SyntaxNode& node, Doc doc);

// A delimited list that breaks one item a line with trailing commas.
Doc wrap_list(const std::string& open, std::vector<Doc> items, const std::string& close, bool spaced);

// The text of a token, the empty string for a node.
std::string tok_text(const syntax::SyntaxElement& element);

// The first direct identifier or `self` token: names may be spelled `self`.
std::optional<syntax::SyntaxToken> name_token(const syntax::SyntaxNode& node);

// Whether an expression of this form ends where its block ends and so needs
// no `;` as a statement: loop, if, match and block.
bool is_block_like(const syntax::ast::Expr& expr);

// Whether a statement starting with this token would continue a block-like
// expression statement written before it without `;`.
bool continues_expression(syntax::SyntaxKind first_token);

// The kind of the node's first non-trivia token, if any.
std::optional<syntax::SyntaxKind> first_significant_kind(const syntax::SyntaxNode& node);

}  // namespace kez::format
