#include "compiler/codegen/lua_limits.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "compiler/lua_ir/statement.hpp"

namespace kez::codegen {
namespace {

// Hidden locals Lua keeps for a numeric `for` besides its variable (three in
// Lua 5.4; counting the larger figure keeps the check safe for 5.5 too).
constexpr std::size_t kNumericForHidden = 3;

constexpr std::size_t kScopesAtOnce = 8;
constexpr std::size_t kWorkAtOnce = 32;

constexpr std::string_view kUserPrefix = "__kez_user_";

// Names that are not Lua-safe reach the output hex-encoded; show the
// name as written in Kez.
std::string kez_spelling(std::string_view segment) {
  if (!segment.starts_with(kUserPrefix)) return std::string(segment);
  std::string_view hex = segment.substr(kUserPrefix.size());
  if (hex.empty() || hex.size() % 2 != 0) return std::string(segment);
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::string(segment);
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// A path's first segment is the local holding a module or type table, which
// the reader knows by the file and line instead.
std::string function_name(const lua_ir::FunctionTarget& target) {
  std::vector<std::string> parts(target.segments.begin(), target.segments.end());
  if (target.kind == lua_ir::FunctionTarget::Kind::Method) parts.push_back(target.method_name);
  std::size_t first = target.kind == lua_ir::FunctionTarget::Kind::Local || parts.size() < 3 ? 0 : 1;
  if (target.kind == lua_ir::FunctionTarget::Kind::Path && parts.size() == 2) first = 1;
  std::string out;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!out.empty()) out += "::";
    out += kez_spelling(parts[i]);
  }
  return out;
}

struct Scope {
  const lua_ir::FunctionTarget* target = nullptr;  // none for the chunk
  std::size_t host = 0;  // the scope the function is defined in
  std::size_t line = 0;
  std::size_t most = 0;     // locals active at once
  std::size_t deepest = 0;  // statements nested in the chunk, at most
};

struct Work {
  const lua_ir::Block* block;
  std::size_t live;   // locals active when the block starts
  std::size_t scope;  // index of the function the block belongs to
  std::size_t depth;  // statements of the chunk enclosing the block
};

// Every function of `chunk` (the chunk itself first) with the most locals
// it holds at once and the deepest its statements nest; `chunk_live` ends
// as the chunk's own locals after its last statement.
std::vector<Scope> measure(const lua_ir::Block& chunk, std::size_t chunk_base, std::size_t& chunk_live) {
  using S = lua_ir::Statement;
  // A piece is mostly one function with a few closures and blocks nested a
  // few deep: room for those at once spares every growth step of both.
  std::vector<Scope> scopes;
  scopes.reserve(kScopesAtOnce);
  scopes.push_back({nullptr, 0, 0, chunk_base, 0});
  // An explicit stack: generated blocks nest as deep as the program does.
  std::vector<Work> work;
  work.reserve(kWorkAtOnce);
  work.push_back({&chunk, chunk_base, 0, 0});
  while (!work.empty()) {
    const Work item = work.back();
    work.pop_back();
    std::size_t live = item.live;
    const std::size_t depth = item.depth + 1;
    if (depth > scopes[item.scope].deepest) scopes[item.scope].deepest = depth;
    auto note = [&](std::size_t count) {
      if (count > scopes[item.scope].most) scopes[item.scope].most = count;
    };
    // Nested blocks go on the stack in order, then are turned round so
    // they are visited in order.
    const std::size_t nested_from = work.size();
    for (const auto& entry : item.block->entries) {
      if (entry.is_blank()) continue;
      const auto& node = entry.statement->statement.node;
      if (const auto* local = std::get_if<S::Local>(&node)) {
        live += local->names.size();
        note(live);
      } else if (const auto* fn = std::get_if<S::Function>(&node)) {
        if (fn->target.kind == lua_ir::FunctionTarget::Kind::Local) {
          ++live;
          note(live);
        }
        Scope scope;
        scope.target = &fn->target;
        scope.host = item.scope;
        if (entry.statement->anchor) scope.line = entry.statement->anchor->line;
        const std::size_t params =
            fn->parameters.size() + (fn->target.kind == lua_ir::FunctionTarget::Kind::Method ? 1 : 0);
        scope.most = params;
        scopes.push_back(std::move(scope));
        work.push_back({&fn->body, params, scopes.size() - 1, depth});
      } else if (const auto* block = std::get_if<S::Do>(&node)) {
        work.push_back({&block->body, live, item.scope, depth});
      } else if (const auto* loop = std::get_if<S::While>(&node)) {
        work.push_back({&loop->body, live, item.scope, depth});
      } else if (const auto* loop = std::get_if<S::NumericFor>(&node)) {
        note(live + kNumericForHidden + 1);
        work.push_back({&loop->body, live + kNumericForHidden + 1, item.scope, depth});
      } else if (const auto* branch = std::get_if<S::If>(&node)) {
        for (const auto& b : branch->branches) work.push_back({&b.body, live, item.scope, depth});
        if (branch->else_block) work.push_back({&*branch->else_block, live, item.scope, depth});
      }
    }
    if (item.block == &chunk) chunk_live = live;
    std::reverse(work.begin() + static_cast<std::ptrdiff_t>(nested_from), work.end());
  }
  return scopes;
}

// How the message names a scope. Built only for a scope that is reported.
std::string scope_name(const std::vector<Scope>& scopes, std::size_t index) {
  if (scopes[index].target == nullptr) return "the main chunk";
  std::string out;
  // Closures become local functions of their enclosing function.
  for (std::size_t at = index;; at = scopes[at].host) {
    const Scope& scope = scopes[at];
    const std::string name = function_name(*scope.target);
    if (scope.host == 0 || scope.target->kind != lua_ir::FunctionTarget::Kind::Local)
      return out + "function `" + name + "`";
    out += "closure `" + name + "` in ";
  }
}

}  // namespace

void ChunkLimits::add(const lua_ir::Block& piece) {
  std::size_t live = top_level_;
  std::vector<Scope> scopes = measure(piece, top_level_, live);
  top_level_ = live;
  chunk_most_ = std::max(chunk_most_, scopes.front().most);
  chunk_deepest_ = std::max(chunk_deepest_, scopes.front().deepest);
  for (std::size_t i = 1; i < scopes.size(); ++i) {
    const Scope& scope = scopes[i];
    if (!first_crowded_ && scope.most > kLuaActiveLocalLimit)
      first_crowded_ = LocalOverflow{scope_name(scopes, i), scope.most, scope.line};
    // Depths are counted from the chunk, so the deepest function holds the
    // chunk's deepest statement; the innermost function reaching it is
    // reported, the first of equals.
    if (scope.deepest > kLuaStatementNestingLimit && (!deepest_ || scope.deepest > deepest_->depth))
      deepest_ = NestingOverflow{scope_name(scopes, i), scope.deepest, scope.line};
  }
}

std::optional<LocalOverflow> ChunkLimits::local_overflow(std::size_t chunk_base) const {
  if (chunk_most_ + chunk_base > kLuaActiveLocalLimit) return LocalOverflow{"the main chunk", chunk_most_ + chunk_base, 0};
  return first_crowded_;
}

std::optional<NestingOverflow> ChunkLimits::nesting_overflow() const {
  if (chunk_deepest_ > kLuaStatementNestingLimit && (!deepest_ || chunk_deepest_ >= deepest_->depth))
    return NestingOverflow{"the main chunk", chunk_deepest_, 0};
  return deepest_;
}

std::optional<LocalOverflow> find_local_overflow(const lua_ir::Block& chunk, std::size_t chunk_base) {
  ChunkLimits limits;
  limits.add(chunk);
  return limits.local_overflow(chunk_base);
}

std::optional<NestingOverflow> find_nesting_overflow(const lua_ir::Block& chunk) {
  ChunkLimits limits;
  limits.add(chunk);
  return limits.nesting_overflow();
}

std::string local_overflow_message(const LocalOverflow& overflow) {
  std::string where = overflow.function;
  if (overflow.line > 0) where += " (line " + std::to_string(overflow.line) + ")";
  return where + " would need " + std::to_string(overflow.locals) + " Lua locals at once, more than Lua's limit of " +
         std::to_string(kLuaActiveLocalLimit) + "; split it into smaller functions or scope some of its lets in blocks";
}

std::string nesting_overflow_message(const NestingOverflow& overflow) {
  std::string where = overflow.function;
  if (overflow.line > 0) where += " (line " + std::to_string(overflow.line) + ")";
  return where + " nests its Lua statements " + std::to_string(overflow.depth) +
         " deep, more than Lua's parser accepts (at most " + std::to_string(kLuaStatementNestingLimit) +
         " here); move some of the inner blocks into functions";
}

}  // namespace kez::codegen
