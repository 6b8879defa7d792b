#pragma once
// Pieces of the lowering from syntax tree to document shared by every
// construct: the one-line token rendering of a node, the comments attached
// to list entries, and the brace containers that lay members out.
#include <functional>
#include <string>
#include <vector>

#include "server/syntax/format/comment.hpp"
#include "server/syntax/format/doc.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::format {

// ---- token rendering

// The node's tokens on one line with the formatter's spacing: no trivia, no
// tokens of the node's own attributes (unless the node is an attribute),
// and a space between two tokens except where punctuation binds tightly. A
// space is kept wherever leaving it out would make the two tokens read as
// others (`& &T`, `x? .y`).
std::string ser_node(const syntax::SyntaxNode& node);

// `ser_node` up to the node's first `{`: a declaration's header, or a whole
// signature.
std::string decl_header(const syntax::SyntaxNode& node);

// Whether `token` lies inside one of `node`'s direct Attribute children.
bool token_in_attribute(const syntax::SyntaxNode& node, const syntax::SyntaxToken& token);

// ---- comments and members

// Each comment as Text then HardLine.
std::vector<Doc> leading_doc(const std::vector<Comment>& comments);
// Nil, or one LineSuffix of " " + comment for every comment.
Doc trailing_doc(const std::vector<Comment>& comments);

// The member documents of a list's entries: a dangling comment as its text;
// a node as its leading comments, `render(node)` and its trailing comments,
// after an empty line when `keep_blank_lines` and the source had one before
// it (never before the first node).
std::vector<Doc> list_members(const std::vector<Entry>& entries, bool keep_blank_lines,
                              const std::function<Doc(const syntax::SyntaxNode&)>& render);

// "{}" when empty, else the members one per line, four columns in, and "}"
// on its own line.
Doc brace_block(std::vector<Doc> members);
// The same with one empty line between neighbouring members.
Doc brace_block_spaced(std::vector<Doc> members);

}  // namespace kez::format
