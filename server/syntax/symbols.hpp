#pragma once
// Documentation of a definition, from the comments around its syntax node,
// as plain text for hover.
//
// Where the comments are looked for follows from where the parser attaches
// trivia: a top-level item's leading comments are its previous siblings in
// the SourceFile, while a member (method, field, variant, extern function)
// holds them as its own first children. A member whose documentation stands
// before its attributes has it inside its first Attribute, where it is not
// looked for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/syntax/syntax_tree.hpp"

namespace kez::syntax {

// The node's documentation text, or none when no documentation comment
// belongs to it or all of them are empty.
std::optional<std::string> documentation(const SyntaxNode& node);

// Whether a comment's text (surrounding white space trimmed) is a
// documentation comment: `///` or `//!` line comments, `/**` or `/*!` block
// comments ending in `*/`.
bool is_doc_comment(std::string_view comment);

// The text of the trailing run of documentation comments in `comments`
// (source order): one line per line comment, the lines of a block comment
// with their leading `*`s stripped, joined with "\n" and trimmed.
std::string render_doc(const std::vector<std::string_view>& comments);

}  // namespace kez::syntax
