#include "server/syntax/format/comment.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "server/syntax/line_index.hpp"

namespace kez::format {

namespace {

using syntax::SyntaxElement;
using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

bool is_comment(SyntaxKind kind) { return kind == SyntaxKind::LineComment || kind == SyntaxKind::BlockComment; }

// The comments among a child node's own first trivia: those before its
// first line break end the previous line, the others stand on their own.
struct OwnTrivia {
  std::vector<Comment> same_line;
  std::vector<Comment> own_line;
  // A blank line before the first own-line comment, and the number of
  // own-line comments above the first blank line below one of them.
  bool blank_above_own_line = false;
  std::size_t own_line_above_blank = 0;

  bool blank() const { return blank_above_own_line || own_line_above_blank != 0; }
};

// A member that begins with an attribute holds the trivia before it inside
// that attribute (doc comments, a blank line, the previous member's
// same-line comment); the scan goes on into it, or they would be lost.
OwnTrivia scan_own_trivia(const SyntaxNode& node) {
  OwnTrivia trivia;
  bool seen_newline = false;
  std::optional<SyntaxNode> current = node;
  while (current) {
    std::optional<SyntaxNode> attribute;
    for (const SyntaxElement& child : current->children_with_tokens()) {
      const std::optional<SyntaxToken> token = child.as_token();
      if (!token) {
        if (child.kind() == SyntaxKind::Attribute) attribute = child.as_node();
        break;
      }
      const SyntaxKind kind = token->kind();
      if (kind == SyntaxKind::Whitespace) {
        const std::size_t feeds = syntax::line_ends(token->text());
        if (feeds >= 1) seen_newline = true;
        if (feeds >= 2) {
          if (trivia.own_line.empty()) {
            trivia.blank_above_own_line = true;
          } else if (trivia.own_line_above_blank == 0) {
            trivia.own_line_above_blank = trivia.own_line.size();
          }
        }
      } else if (is_comment(kind)) {
        (seen_newline ? trivia.own_line : trivia.same_line).push_back(Comment{std::string(token->text())});
      } else {
        break;
      }
    }
    current = attribute;
  }
  return trivia;
}

}  // namespace

std::vector<Entry> extract_children(const SyntaxNode& list) {
  std::vector<SyntaxElement> children;
  for (const SyntaxElement& child : list.children_with_tokens()) children.push_back(child);
  // In a declaration with members, the children before its own `{` form
  // its header.
  const SyntaxKind list_kind = list.kind();
  const bool has_header =
      list_kind == SyntaxKind::TraitDecl || list_kind == SyntaxKind::ImplDecl || list_kind == SyntaxKind::ExternBlock;
  std::size_t body_start = 0;
  for (std::size_t i = 0; has_header && i < children.size(); ++i) {
    if (children[i].is_token() && children[i].kind() == SyntaxKind::LBrace) {
      body_start = i;
      break;
    }
  }

  std::vector<Entry> entries;
  std::vector<Comment> pending;
  bool pending_blank = false;
  std::size_t pending_above_blank = 0;
  const auto mark_blank = [&](std::size_t comments_above) {
    if (pending_above_blank == 0) pending_above_blank = comments_above;
  };
  // The entry that a comment ending its line belongs to: the last member
  // entry, unless a header node came after it. Held as one past its index,
  // 0 for none: GCC 12 takes an optional index here for maybe-uninitialized
  // once the function is inlined into a larger unit.
  std::size_t last_member_end = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].is_token()) {
      const SyntaxToken token = *children[i].as_token();
      const SyntaxKind kind = token.kind();
      if (is_comment(kind)) {
        pending.push_back(Comment{std::string(token.text())});
      } else if (kind == SyntaxKind::Whitespace && syntax::line_ends(token.text()) >= 2) {
        pending_blank = true;
        mark_blank(pending.size());
      }
      continue;
    }
    const SyntaxNode node = *children[i].as_node();
    OwnTrivia own = scan_own_trivia(node);
    if (i < body_start) {
      // A header node: its comments wait for the first member.
      pending.insert(pending.end(), own.same_line.begin(), own.same_line.end());
      pending.insert(pending.end(), own.own_line.begin(), own.own_line.end());
      last_member_end = 0;
      continue;
    }
    if (!own.same_line.empty()) {
      std::vector<Comment>& to =
          last_member_end != 0 ? std::get<NodeEntry>(entries[last_member_end - 1]).trailing : pending;
      to.insert(to.end(), own.same_line.begin(), own.same_line.end());
    }
    if (own.blank_above_own_line) mark_blank(pending.size());
    if (own.own_line_above_blank != 0) mark_blank(pending.size() + own.own_line_above_blank);
    pending.insert(pending.end(), own.own_line.begin(), own.own_line.end());
    // Comments on the node's last line; the walk resumes after them, so none
    // of them is taken again as a pending comment.
    std::vector<Comment> trailing;
    while (i + 1 < children.size() && children[i + 1].is_token()) {
      const SyntaxToken token = *children[i + 1].as_token();
      const SyntaxKind kind = token.kind();
      if (is_comment(kind)) {
        trailing.push_back(Comment{std::string(token.text())});
      } else if (kind != SyntaxKind::Whitespace || syntax::line_ends(token.text()) > 0) {
        break;
      }
      ++i;
    }
    entries.push_back(
        NodeEntry{std::move(pending), std::move(trailing), node, pending_blank || own.blank(), pending_above_blank});
    last_member_end = entries.size();
    pending.clear();
    pending_blank = false;
    pending_above_blank = 0;
  }
  for (Comment& comment : pending) entries.emplace_back(std::move(comment));
  return entries;
}

}  // namespace kez::format
