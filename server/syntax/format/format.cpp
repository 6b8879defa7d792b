#include "server/syntax/format/format.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/lex/lex.hpp"
#include "server/syntax/ast.hpp"
#include "server/syntax/format/lowering.hpp"
#include "server/syntax/parser.hpp"
#include "server/syntax/separators.hpp"

namespace kez::format {

namespace {

using syntax::SyntaxKind;

// What formatting must keep of a parsed text: its tokens without white
// space, `;` and `,`; its comments; and its tree's shape, node kinds in
// preorder with, for every block, whether it ends in a value (a `;` there is
// the difference between a value and none). The two texts are walked side
// by side, so nothing is copied.

bool is_comment_kind(SyntaxKind kind) { return kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment; }

// The printer drops spaces at the end of every line, so a line comment may
// lose the ones it ended in; that says nothing new.
std::string_view comment_text(const syntax::SyntaxToken& token) {
  std::string_view text = token.text();
  if (token.kind() == SyntaxKind::LineComment) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  }
  return text;
}

// Steps through a tree's tokens, stopping only at comments (or only at
// tokens that are neither comments, white space, `;` nor `,`).
class TokenCursor {
 public:
  TokenCursor(const syntax::SyntaxNode& root, bool comments) : tokens_(root.tokens()), comments_(comments) {}
  std::optional<syntax::SyntaxToken> next() {
    while (std::optional<syntax::SyntaxToken> token = tokens_.next()) {
      const SyntaxKind kind = token->kind();
      if (is_comment_kind(kind) == comments_ &&
          (comments_ || (kind != SyntaxKind::Whitespace && kind != SyntaxKind::Semi && kind != SyntaxKind::Comma))) {
        return token;
      }
    }
    return std::nullopt;
  }

 private:
  syntax::TokenRange tokens_;
  bool comments_;
};

bool same_tokens(const syntax::SyntaxNode& a, const syntax::SyntaxNode& b, bool comments) {
  TokenCursor left(a, comments);
  TokenCursor right(b, comments);
  for (;;) {
    const std::optional<syntax::SyntaxToken> x = left.next();
    const std::optional<syntax::SyntaxToken> y = right.next();
    if (!x || !y) return !x && !y;
    if (x->kind() != y->kind()) return false;
    if (comments ? comment_text(*x) != comment_text(*y) : x->text() != y->text()) return false;
  }
}

bool ends_in_value(const syntax::SyntaxNode& node) {
  return node.kind() == SyntaxKind::Block && syntax::ast::Block::cast(node)->tail().has_value();
}

bool same_shape(const syntax::SyntaxNode& a, const syntax::SyntaxNode& b) {
  syntax::Preorder<false> left = a.preorder();
  syntax::Preorder<false> right = b.preorder();
  for (;;) {
    const auto x = left.next();
    const auto y = right.next();
    if (!x || !y) return !x && !y;
    if (x->kind != y->kind || x->element.kind() != y->element.kind()) return false;
    if (x->kind == syntax::WalkEventKind::Enter && ends_in_value(x->element) != ends_in_value(y->element)) {
      return false;
    }
  }
}

bool same_meaning(const syntax::SyntaxNode& input_root, std::string_view output) {
  const syntax::Parse reparsed = syntax::parse_source_file(output);
  if (!reparsed.errors.empty()) return false;
  return same_tokens(input_root, reparsed.root, false) && same_tokens(input_root, reparsed.root, true) &&
         same_shape(input_root, reparsed.root);
}

}  // namespace

bool same_program(std::string_view input, std::string_view output) {
  if (input.size() > lex::MAX_TEXT_BYTES || output.size() > lex::MAX_TEXT_BYTES) return false;
  const syntax::Parse parse = syntax::parse_source_file(input);
  if (!syntax::only_missing_separators(parse.errors)) return false;
  return same_meaning(parse.root, output);
}

Formatted format_document(std::string_view text, std::size_t width) {
  const auto kept = [&](Fallback why) { return Formatted{std::string(text), why}; };
  // Texts beyond the lexer's reach are not read at all.
  if (text.size() > lex::MAX_TEXT_BYTES) return kept(Fallback::TooLarge);
  const syntax::Parse parse = syntax::parse_source_file(text);
  // A missing `;` is written by the lowering; any other error keeps the text.
  if (!syntax::only_missing_separators(parse.errors)) return kept(Fallback::SyntaxError);
  Lowering lowering;
  const std::optional<Doc> doc = lowering.source_file(parse.root);
  if (!doc) return kept(Fallback::TooDeep);
  std::string out = print(*doc, width);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  if (out.size() > lex::MAX_TEXT_BYTES || !same_meaning(parse.root, out)) return kept(Fallback::Unsafe);
  return Formatted{std::move(out), Fallback::None};
}

std::string format_str_width(std::string_view text, std::size_t width) {
  return format_document(text, width).text;
}

}  // namespace kez::format
