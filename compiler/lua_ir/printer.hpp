#pragma once
// Turns a finished block of the Lua intermediate form into Lua source text,
// recording for every anchored statement the byte range it produced.
#include <cstddef>
#include <string>
#include <vector>

#include "common/core/pieces.hpp"
#include "compiler/lua_ir/statement.hpp"

namespace kez::lua_ir {

struct SourceMapping {
  SourceRange source;
  // Output length before the statement's first line (its indentation included).
  std::size_t generated_start = 0;
  // Output length after the statement's last line break.
  std::size_t generated_end = 0;
  friend bool operator==(const SourceMapping&, const SourceMapping&) = default;
};

struct PrintedLua {
  std::string text;
  // Stably sorted by (generated_start, generated_end): an enclosing
  // statement comes before the statements nested in it.
  std::vector<SourceMapping> mappings;
};

// The same kept in pieces, as the printer writes them: a bundle's text and
// mappings are megabytes each and go to their files piece by piece.
struct PrintedInPieces {
  core::PieceText text;
  // Ordered as in PrintedLua.
  core::PieceList<SourceMapping> mappings;
};

class Printer;
// The text and mappings of a printer that was given the root blocks of one
// chunk in order, as `print_with_source_map` gives them for the whole.
PrintedInPieces finish_printing(Printer printer);

// The text being written; see printer.cpp.
class TextOut;

class Printer {
 public:
  // Writes the block at `level` four-space steps of indentation.
  void block(const Block& block, std::size_t level);
  // The text of an expression standing at parent precedence `precedence`,
  // as a right operand when `right` is set (0 = a top-level position).
  static std::string expression_at(const Expr& expr, int precedence, bool right);
  static std::string expression_list(const ExprList& list);
  static std::string inline_statement(const InlineStatement& statement);

 private:
  friend PrintedInPieces finish_printing(Printer printer);
  friend PrintedLua print_with_source_map(const Block& root);

  void block_to(TextOut& out, const Block& block, std::size_t level);
  void statement(TextOut& out, const Statement& statement, std::size_t level);

  core::PieceText out_;
  core::PieceList<SourceMapping> mappings_;
};

PrintedLua print_with_source_map(const Block& root);

}  // namespace kez::lua_ir
