#include <optional>
#include <string_view>

#include "common/lex/lex.hpp"
#include "server/syntax/format/lower.hpp"

namespace kez::format {

namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

bool tight_after(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::Lt:
    case SyntaxKind::Amp:
    case SyntaxKind::ColonColon:
    case SyntaxKind::Dot:
    case SyntaxKind::Hash:
    case SyntaxKind::LParen:
    case SyntaxKind::LBrace:
    case SyntaxKind::LBracket:
      return true;
    default:
      return false;
  }
}

bool tight_before(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::Lt:
    case SyntaxKind::Gt:
    case SyntaxKind::ColonColon:
    case SyntaxKind::Colon:
    case SyntaxKind::Semi:
    case SyntaxKind::Comma:
    case SyntaxKind::Dot:
    case SyntaxKind::RParen:
    case SyntaxKind::RBrace:
    case SyntaxKind::LBracket:
    case SyntaxKind::RBracket:
      return true;
    default:
      return false;
  }
}

bool space_between(SyntaxKind previous, SyntaxKind next) {
  if (tight_after(previous) || tight_before(next)) return false;
  if (next == SyntaxKind::LParen &&
      (previous == SyntaxKind::KwSelf || previous == SyntaxKind::Ident || previous == SyntaxKind::Gt ||
       previous == SyntaxKind::RParen || previous == SyntaxKind::RBracket)) {
    return false;
  }
  return !(next == SyntaxKind::LBrace && previous == SyntaxKind::ColonColon);
}

struct Piece {
  SyntaxKind kind;
  std::string_view text;
  bool space_before;
};

std::string join(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& piece : pieces) {
    if (piece.space_before) out += ' ';
    out += piece.text;
  }
  return out;
}

// The index of the first piece that the joined text does not give back as
// the same token, if any. Every piece before it came back unchanged, so the
// joint that read it wrongly is the one after it.
std::optional<std::size_t> first_misread(const std::vector<Piece>& pieces, std::string_view joined) {
  std::size_t at = 0;
  for (const lex::LexToken& token : lex::lex(joined)) {
    if (token.kind == lex::TokenKind::Whitespace) continue;
    if (at == pieces.size()) return at - 1;
    const Piece& piece = pieces[at];
    if (syntax::from_token_kind(token.kind) != piece.kind || token.text(joined) != piece.text) return at;
    ++at;
  }
  if (at < pieces.size()) return at;
  return std::nullopt;
}

// The pieces joined, with a space added at every joint where the two tokens
// would otherwise fuse (`&` `&` into `&&`, `?` `.` into `?.`, a float's
// trailing `.` into `..`). Decided by lexing the result, so the following
// text counts as the lexer sees it.
std::string join_apart(std::vector<Piece> pieces) {
  std::string joined = join(pieces);
  while (const std::optional<std::size_t> misread = first_misread(pieces, joined)) {
    const std::size_t joint = *misread + 1;
    // A piece that reads differently even with a space after it (a token
    // the lexer flagged) cannot be helped: keep the text as it is.
    if (joint >= pieces.size() || pieces[joint].space_before) break;
    pieces[joint].space_before = true;
    joined = join(pieces);
  }
  return joined;
}

std::vector<core::TextRange> attribute_ranges(const SyntaxNode& node) {
  std::vector<core::TextRange> ranges;
  if (node.kind() == SyntaxKind::Attribute) return ranges;
  for (const SyntaxNode& child : node.children()) {
    if (child.kind() == SyntaxKind::Attribute) ranges.push_back(child.text_range());
  }
  return ranges;
}

bool inside_any(const std::vector<core::TextRange>& ranges, core::TextRange range) {
  for (const core::TextRange& outer : ranges) {
    if (outer.start <= range.start && range.end <= outer.end) return true;
  }
  return false;
}

// The node's rendered tokens, stopping before the first kept token that
// starts at or after `stop`.
std::string render(const SyntaxNode& node, std::optional<std::uint32_t> stop) {
  const std::vector<core::TextRange> attributes = attribute_ranges(node);
  std::vector<Piece> pieces;
  for (const SyntaxToken& token : node.tokens()) {
    const SyntaxKind kind = token.kind();
    if (syntax::is_trivia(kind)) continue;
    const core::TextRange range = token.text_range();
    if (inside_any(attributes, range)) continue;
    if (stop && range.start >= *stop) break;
    pieces.push_back(Piece{kind, token.text(), !pieces.empty() && space_between(pieces.back().kind, kind)});
  }
  return join_apart(std::move(pieces));
}

}  // namespace

bool token_in_attribute(const SyntaxNode& node, const SyntaxToken& token) {
  const core::TextRange range = token.text_range();
  for (const SyntaxNode& child : node.children()) {
    if (child.kind() != SyntaxKind::Attribute) continue;
    const core::TextRange outer = child.text_range();
    if (outer.start <= range.start && range.end <= outer.end) return true;
  }
  return false;
}

std::string ser_node(const SyntaxNode& node) { return render(node, std::nullopt); }

std::string decl_header(const SyntaxNode& node) {
  for (const SyntaxToken& token : node.tokens()) {
    if (token.kind() == SyntaxKind::LBrace) return render(node, token.text_range().start);
  }
  return render(node, std::nullopt);
}

}  // namespace kez::format
