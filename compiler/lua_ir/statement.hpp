#pragma once
// Statement half of the Lua intermediate form: statements, the blocks that
// hold them, and the one-line statements allowed inside a compact `if`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compiler/lua_ir/expr.hpp"
#include "compiler/lua_ir/source_range.hpp"

namespace kez::lua_ir {

struct AnchoredStatement;

// One element of a block: a blank line (no statement) or a statement.
struct Entry {
  std::shared_ptr<const AnchoredStatement> statement;
  bool is_blank() const { return statement == nullptr; }
};

struct Block {
  std::vector<Entry> entries;
};

struct IfBranch {
  Block body;
  Expr condition;
};

// A statement that fits inside `if c then s1; s2 end` on one line.
struct InlineStatement {
  struct Expression {
    Expr call;
  };
  struct Assign {
    Expr target;
    Expr value;
  };
  struct Return {
    ExprList values;
  };
  struct Break {};
  using Node = std::variant<Expression, Assign, Return, Break>;
  Node node;

  static InlineStatement expression(Expr call);
  static InlineStatement assign(Expr target, Expr value) { return {Assign{std::move(target), std::move(value)}}; }
  static InlineStatement return_nil();
  static InlineStatement return_value(Expr value);
  static InlineStatement break_loop() { return {Break{}}; }
};

struct Statement {
  // Documentation lines for Lua tooling ("---@param ..."), written as is.
  struct RawLine {
    std::string text;
  };
  // The body of an embedded `lua!` block, re-indented line by line.
  struct RawLua {
    std::string text;
  };
  struct Call {
    Expr call;
  };
  struct Local {
    std::vector<std::string> names;
    ExprList values;
  };
  struct Assign {
    ExprList targets;
    ExprList values;
  };
  struct Return {
    ExprList values;
  };
  struct Break {};
  struct Goto {
    std::string label;
  };
  struct Label {
    std::string label;
  };
  struct Do {
    Block body;
  };
  struct While {
    Expr condition;
    Block body;
  };
  // The bounds sit behind a pointer: they would otherwise make this the
  // largest alternative by far, and every statement that size.
  struct NumericFor {
    struct Bounds {
      Expr start;
      Expr end;
      std::optional<Expr> step;
    };
    std::string variable;
    std::shared_ptr<const Bounds> bounds;
    Block body;
  };
  struct Function {
    FunctionTarget target;
    std::vector<std::string> parameters;
    Block body;
  };
  struct If {
    std::vector<IfBranch> branches;
    std::optional<Block> else_block;
  };
  struct CompactIf {
    Expr condition;
    std::vector<InlineStatement> body;
  };

  // Alternatives in the order of their variant numbers (RawLine = 0 ... CompactIf = 14).
  using Node = std::variant<RawLine, RawLua, Call, Local, Assign, Return, Break, Goto, Label, Do, While,
                            NumericFor, Function, If, CompactIf>;
  Node node;
};

struct AnchoredStatement {
  Statement statement;
  // The Kez construct this statement came from; none means no source mapping.
  std::optional<SourceRange> anchor;
};

}  // namespace kez::lua_ir
