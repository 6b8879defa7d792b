#pragma once
// The language server's error-tolerant parser. Every text parses: the result
// is always a lossless `SourceFile` tree holding every byte of the text, plus
// the errors found on the way. Tokens that fit nowhere are wrapped in
// `ErrorNode`s and parsing goes on.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::syntax {

struct ParseError {
  std::string message;
  // The start of the next significant token where the error was found, or
  // the text length when none remains; a lexer error's token start.
  std::uint32_t offset = 0;
  core::DiagnosticCode code = core::DiagnosticCode::ParseUnexpectedToken;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Recursive constructs nest at most this deep; deeper input is reported once
// with code 6 and the rest of the construct is kept as error nodes.
inline constexpr std::uint32_t PARSER_NESTING_BUDGET = 512;

// A file that lexes to more tokens than this, trivia included, is refused
// as kezc refuses it: one error at the first token past the budget, and a
// tree that holds the text as one unknown token, with no item in it.
inline constexpr std::size_t PARSER_TOKEN_BUDGET = 1'000'000;

struct Parse {
  // Lexer errors first in token order, then parser errors in the order found.
  std::vector<ParseError> errors;
  SyntaxNode root;  // kind SourceFile
};

// Never fails. Like every lexer caller, it takes texts of at most
// lex::MAX_TEXT_BYTES bytes; readers refuse larger files before parsing.
Parse parse_source_file(std::string_view text);

// The debug form of one error and of a list:
//   ParseError { message: "expected `;`", offset: 3, code: ParseUnexpectedToken }
//   [ParseError { ... }, ParseError { ... }]
// The message is quoted with `"` and `\` escaped; the code is its name.
std::string debug_string(const ParseError& error);
std::string debug_string(const std::vector<ParseError>& errors);
std::ostream& operator<<(std::ostream& out, const ParseError& error);

// An indented dump of a tree, one element per line: nodes as
// `Kind@start..end`, tokens as `Kind@start..end "text"` (text escaped).
std::string debug_tree(const SyntaxNode& node);

}  // namespace kez::syntax
