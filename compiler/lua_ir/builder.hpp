#pragma once
// The one object through which the code generator appends Lua statements
// while it walks a Kez program. Compound statements are built by opening a
// frame, filling its body and closing it; every statement is anchored to the
// source range on top of the anchor stack at the moment it is appended (for
// a compound statement: when its frame closes).
//
// Folder compiler/lua_ir, namespace kez::lua_ir: the Lua tree (expr.hpp,
// statement.hpp), this builder and the printer; it knows nothing of Kez but
// a source range (source_range.hpp). Lua-safe names are
// compiler/backend_layout/names.hpp; compiler/codegen fills the builder.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "compiler/lua_ir/statement.hpp"

namespace kez::lua_ir {

struct Frame {
  struct Root {
    Block body;
  };
  struct Do {
    Block body;
  };
  struct While {
    Expr condition;
    Block body;
  };
  struct NumericFor {
    std::string variable;
    Expr start;
    Expr end;
    std::optional<Expr> step;
    Block body;
  };
  struct Function {
    FunctionTarget target;
    std::vector<std::string> parameters;
    Block body;
  };
  struct If {
    std::vector<IfBranch> branches;
    std::size_t current = 0;
    bool in_else = false;
    std::optional<Block> else_block;
  };
  using Node = std::variant<Root, Do, While, NumericFor, Function, If>;
  Node node;
};

class Builder {
 public:
  Builder();
  // `current_` points into the frames, which a copy would not own.
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  Builder(Builder&& other) noexcept
      : frames_(std::move(other.frames_)), current_(std::exchange(other.current_, nullptr)),
        anchors_(std::move(other.anchors_)) {}
  Builder& operator=(Builder&& other) noexcept {
    frames_ = std::move(other.frames_);
    current_ = std::exchange(other.current_, nullptr);
    anchors_ = std::move(other.anchors_);
    return *this;
  }

  void statement(Statement&& statement);
  // Appends a statement of a block built aside, under its own anchor or,
  // when it has none, under the current one: the same statement as copying
  // it under that anchor, shared rather than copied where the anchor stays.
  void replay(const Entry& entry);
  void blank();
  void expression(Expr call);
  void assign(Expr target, Expr value);
  void local(std::vector<std::string> names, ExprList values);
  void label(std::string label);
  void return_table(std::vector<std::pair<std::string, Expr>> pairs);
  void compact_if(Expr condition, std::vector<InlineStatement> body);

  void begin_do();
  void begin_while(Expr condition);
  void begin_numeric_for_with_step(std::string variable, Expr start, Expr end, std::optional<Expr> step);
  void begin_function(FunctionTarget target, std::vector<std::string> parameters);
  void begin_if(Expr condition);
  void begin_else_if(Expr condition);
  void begin_else();
  void end_block();

  // Inline: the code generator opens an anchor around nearly every
  // expression it lowers.
  void push_anchor(SourceRange range) { anchors_.push_back(range); }
  void pop_anchor() {
    if (anchors_.empty()) anchor_underflow();
    anchors_.pop_back();
  }

  // Consumes the builder and returns the root block.
  Block finish() &&;

  // Moves out the root block's statements so far and leaves it empty, so a
  // long chunk can be printed and freed a piece at a time. Only while no
  // nested block is open.
  Block take_root();

  std::size_t open_frames() const { return frames_.size(); }

  // A position in the block being filled. Code that lowers one operand after
  // another marks where each operand's statements end, so that a value read
  // earlier can still be copied into a local at that point when a later
  // operand turns out to need statements of its own.
  struct Mark {
    std::size_t frames = 0;
    std::size_t entries = 0;
  };
  // Both inline: every operand lowered takes a mark and asks about it.
  Mark mark() { return Mark{frames_.size(), current_block().entries.size()}; }
  // Whether statements were appended to the marked block since the mark.
  bool appended_since(const Mark& mark) {
    if (frames_.size() != mark.frames) mark_outlived();
    return current_block().entries.size() != mark.entries;
  }
  // Inserts `local name = value` at the mark, anchored as a statement
  // appended now would be. The marked block must still be the one being
  // filled; marks after this one move by one entry.
  void insert_local(const Mark& mark, std::string name, Expr value);

 private:
  Block& current_block() {
    if (current_ == nullptr) no_open_frame();
    return *current_;
  }
  [[noreturn]] static void no_open_frame();
  [[noreturn]] static void anchor_underflow();
  [[noreturn]] static void mark_outlived();
  // Points `current_` at the block the top frame fills; after every change
  // of the frames, since statements are appended far more often.
  void refresh_current();
  // Pushes a frame built where it stays (moving one in would move each of
  // its parts once more); the caller then points `current_` at it.
  template <class F, class... Parts>
  F& push_frame(Parts&&... parts) {
    return frames_.emplace_back().node.template emplace<F>(std::forward<Parts>(parts)...);
  }

  std::vector<Frame> frames_;
  Block* current_ = nullptr;
  std::vector<SourceRange> anchors_;
};

}  // namespace kez::lua_ir
