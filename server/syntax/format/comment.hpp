#pragma once
// The children of a list node (a file, a block, a field, variant or member
// list) as entries that carry the comments and blank lines around them, the
// only places where the formatter keeps comments.
#include <string>
#include <variant>
#include <vector>

#include "server/syntax/syntax_tree.hpp"

namespace kez::format {

// A whole comment token's text, markers included, without the line break
// after a line comment.
struct Comment {
  std::string text;
  friend bool operator==(const Comment&, const Comment&) = default;
};

// A child node with the comments on their own lines before it, the comments
// after it on its last line, and whether a blank line came before it.
// `comments_above_blank` counts the leading comments above the first blank
// line that follows one of them (0 when none does): a file's opening comment
// set apart from a comment that belongs to the first declaration.
struct NodeEntry {
  std::vector<Comment> leading;
  std::vector<Comment> trailing;
  syntax::SyntaxNode node;
  bool blank_before = false;
  std::size_t comments_above_blank = 0;
};

// In source order; comments after the last child node come last, each as a
// `Comment` entry of its own.
using Entry = std::variant<NodeEntry, Comment>;

// The entries of the direct children of `list`. Tokens of the list itself
// (braces, keywords, separators) give nothing. In a declaration whose members
// sit after its own `{` (trait, impl, extern block), the nodes before that
// brace form its header and give no entries; comments among them move on to
// the first member, since the header is rendered without them. A member
// that begins with an attribute holds the comments before it inside that
// attribute; they are found there too.
std::vector<Entry> extract_children(const syntax::SyntaxNode& list);

}  // namespace kez::format
