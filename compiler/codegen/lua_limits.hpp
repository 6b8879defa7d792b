#pragma once
// Last-resort checks that generated Lua stays within what Lua can load.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "compiler/lua_ir/source_range.hpp"

namespace kez::lua_ir { struct Block; }

namespace kez::codegen {

// The most locals one Lua function may have active at once.
inline constexpr std::size_t kLuaActiveLocalLimit = 200;

// The first function of `chunk` (in statement order, the chunk itself
// first) whose active locals would exceed Lua's limit: its name as the
// program wrote it ("the main chunk" for the chunk), the most it holds at
// once, and the source line of its definition when known (0 otherwise).
struct LocalOverflow {
  std::string function;
  std::size_t locals = 0;
  std::size_t line = 0;
};

// `chunk_base` counts locals the chunk declares before `chunk`'s first
// statement (runtime aliases of a prelude printed separately).
std::optional<LocalOverflow> find_local_overflow(const lua_ir::Block& chunk, std::size_t chunk_base = 0);

// The error text the compiler reports for `overflow`.
std::string local_overflow_message(const LocalOverflow& overflow);

// The most registers one Lua function may use: its active locals and the
// values its statements are evaluating.
inline constexpr std::size_t kLuaRegisterLimit = 254;

// The first function whose statements would need more registers than
// that: counted from its locals and expressions as Lua's code generator
// allocates them, never more (see `lua_ir::Expr::registers`), so a
// function reported here is one Lua refuses. `statement_line` is the
// source line of the first statement needing the most (0 when unknown).
struct RegisterOverflow {
  std::string function;
  std::size_t registers = 0;
  std::size_t line = 0;
  std::size_t statement_line = 0;
};

std::string register_overflow_message(const RegisterOverflow& overflow);

// The first function that would take more upvalues than Lua allows: the
// locals of the functions around it that it, or a function inside it,
// reads (and `_ENV` for a global).
struct UpvalueOverflow {
  std::string function;
  std::size_t upvalues = 0;
  std::size_t line = 0;
};

std::string upvalue_overflow_message(const UpvalueOverflow& overflow);

// How deep statements may nest in one chunk. Lua's parser gives up at 200
// levels of its own recursion, shared by nested statements and the
// expressions inside them; a loop nested 196 deep in a chunk already fails,
// so a margin is left for the expressions of the innermost statements.
inline constexpr std::size_t kLuaStatementNestingLimit = 180;

// The function whose statements nest deepest past that limit, counted from
// the chunk (a function's body nests inside the statement defining it).
struct NestingOverflow {
  std::string function;
  std::size_t depth = 0;
  std::size_t line = 0;
};

std::optional<NestingOverflow> find_nesting_overflow(const lua_ir::Block& chunk);

// A `break` with no loop around it in its Lua function, or a `goto
// continue` that sees no `continue` label: Lua refuses to load either. The
// compiler's checks reject such jumps where the program writes them,
// except inside closures, where it depends on how the closure's body is
// generated: a closure inlined into an iterator loop may leave that loop
// or continue a loop around it, and one that becomes a function of its
// own may not. `function` names the function holding it (the one its
// closures are nested in); `line` is the source line of its statement
// (0 when unknown), and `at` the statement's place when known.
struct StrayJump {
  std::string keyword;  // "break" or "continue"
  std::string function;
  std::size_t line = 0;
  std::optional<lua_ir::SourceRange> at;
};

std::optional<StrayJump> find_stray_jump(const lua_ir::Block& chunk);

// The error text the compiler reports for `stray`: shown at its place when
// it has one, so it names neither its line nor its function.
std::string stray_jump_message(const StrayJump& stray);

// The checks over a chunk handed over a piece at a time: each piece is
// the chunk's next top-level statements. A chunk given whole reports what
// the two functions above report.
class ChunkLimits {
 public:
  void add(const lua_ir::Block& piece);
  // Locals the chunk's own statements declare, counted so far.
  std::size_t top_level_locals() const { return top_level_; }
  // `chunk_base` counts locals declared before the first piece.
  std::optional<LocalOverflow> local_overflow(std::size_t chunk_base = 0) const;
  std::optional<NestingOverflow> nesting_overflow() const;
  // `chunk_base` counts locals declared before the first piece.
  std::optional<RegisterOverflow> register_overflow(std::size_t chunk_base = 0) const;
  std::optional<UpvalueOverflow> upvalue_overflow() const { return first_starved_; }
  // The first stray jump of the chunk.
  std::optional<StrayJump> stray_jump() const { return stray_; }

 private:
  std::size_t top_level_ = 0;
  std::size_t chunk_most_ = 0;     // the chunk's own locals at once, without a base
  std::size_t chunk_deepest_ = 0;  // the chunk's own statements
  std::optional<LocalOverflow> first_crowded_;  // the first function past the limit
  std::optional<NestingOverflow> deepest_;      // the deepest function past the limit
  std::optional<StrayJump> stray_;
  std::optional<UpvalueOverflow> first_starved_;
  std::vector<std::string> top_level_names_;  // the chunk's own locals so far
  std::optional<RegisterOverflow> first_pressed_;  // the first function past the register limit
  struct {
    std::size_t registers = 0;  // the most the chunk's own statements need, without a base
    std::size_t register_line = 0;
  } chunk_registers_;
};

// The error text the compiler reports for `overflow`.
std::string nesting_overflow_message(const NestingOverflow& overflow);

}  // namespace kez::codegen
