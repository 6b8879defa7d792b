#include "server/syntax/symbols.hpp"

#include <algorithm>

#include "common/text/white_space.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::syntax {

namespace {

bool is_comment(SyntaxKind kind) { return kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment; }

bool is_line_doc(std::string_view trimmed) { return trimmed.starts_with("///") || trimmed.starts_with("//!"); }

bool is_block_doc(std::string_view trimmed) {
  return (trimmed.starts_with("/**") || trimmed.starts_with("/*!")) && trimmed.ends_with("*/");
}

// The comments among the node's own first children: a comment before the
// first line break ends the previous line and is not the node's, and a blank
// line drops what came before it.
std::vector<std::string_view> own_leading_comments(const SyntaxNode& node) {
  std::vector<std::string_view> comments;
  bool after_line_break = false;
  for (const SyntaxElement& child : node.children_with_tokens()) {
    const std::optional<SyntaxToken> token = child.as_token();
    if (!token) break;
    const SyntaxKind kind = token->kind();
    if (kind == SyntaxKind::Whitespace) {
      const std::size_t feeds = line_ends(token->text());
      if (feeds >= 1) after_line_break = true;
      if (feeds >= 2) comments.clear();
    } else if (is_comment(kind)) {
      if (after_line_break) comments.push_back(token->text());
    } else {
      break;
    }
  }
  return comments;
}

// The comments just before the node among its siblings, up to a blank line
// or anything that is not trivia.
std::vector<std::string_view> preceding_comments(const SyntaxNode& node) {
  std::vector<std::string_view> comments;
  for (std::optional<SyntaxElement> at = node.prev_sibling_or_token(); at; at = at->prev_sibling_or_token()) {
    const std::optional<SyntaxToken> token = at->as_token();
    if (!token) break;
    const SyntaxKind kind = token->kind();
    if (is_comment(kind)) {
      comments.push_back(token->text());
    } else if (kind != SyntaxKind::Whitespace || line_ends(token->text()) >= 2) {
      break;
    }
  }
  std::reverse(comments.begin(), comments.end());
  return comments;
}

}  // namespace

bool is_doc_comment(std::string_view comment) {
  const std::string_view trimmed = text::trim(comment);
  return trimmed.size() >= 3 && (is_line_doc(trimmed) || is_block_doc(trimmed));
}

std::string render_doc(const std::vector<std::string_view>& comments) {
  std::size_t first = comments.size();
  while (first > 0 && is_doc_comment(comments[first - 1])) --first;
  std::vector<std::string_view> lines;
  for (std::size_t i = first; i < comments.size(); ++i) {
    const std::string_view comment = text::trim(comments[i]);
    if (is_line_doc(comment)) {
      lines.push_back(text::trim(comment.substr(3)));
      continue;
    }
    if (comment.size() < 5 || !is_block_doc(comment)) continue;
    // Lines of the inner text; a final line feed starts no empty line, and a
    // carriage return before a line feed goes with the trim.
    const std::string_view inner = comment.substr(3, comment.size() - 5);
    for (std::size_t at = 0; at < inner.size();) {
      const std::size_t feed = inner.find('\n', at);
      const std::size_t stop = feed == std::string_view::npos ? inner.size() : feed;
      std::string_view line = text::trim(inner.substr(at, stop - at));
      while (!line.empty() && line.front() == '*') line.remove_prefix(1);
      lines.push_back(text::trim(line));
      at = stop + 1;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return std::string(text::trim(joined));
}

std::optional<std::string> documentation(const SyntaxNode& node) {
  std::vector<std::string_view> comments = own_leading_comments(node);
  if (comments.empty()) comments = preceding_comments(node);
  std::string doc = render_doc(comments);
  if (doc.empty()) return std::nullopt;
  return doc;
}

}  // namespace kez::syntax
