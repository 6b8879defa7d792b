#include "compiler/codegen/lua_limits.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <variant>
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

// The position of `T` among the statement kinds, for a switch over them.
template <class T, std::size_t I = 0>
constexpr std::size_t variant_index_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, lua_ir::Statement::Node>, T>) {
    return I;
  } else {
    return variant_index_of<T, I + 1>();
  }
}
template <class T>
constexpr std::size_t variant_index = variant_index_of<T>();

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
  std::size_t outer = 0;  // locals of the functions around it, visible where it is defined
  std::size_t registers = 0;      // registers in use at once, locals included
  std::size_t register_line = 0;  // the line of the first statement needing that many
};

// Registers taken by the values of an assignment or a `return` after
// `live` locals: a single one is evaluated where it may stay, several go
// to consecutive registers.
std::size_t assigned_registers(const lua_ir::ExprList& values, std::size_t live) {
  if (values.size() == 1) return live + values.front().held_registers();
  return lua_ir::consecutive_registers(live, values);
}

std::size_t compact_if_registers(const lua_ir::Statement::CompactIf& compact, std::size_t live) {
  using I = lua_ir::InlineStatement;
  std::size_t most = live + compact.condition.held_registers();
  for (const auto& statement : compact.body) {
    if (const auto* call = std::get_if<I::Expression>(&statement.node)) {
      most = std::max(most, live + call->call.registers());
    } else if (const auto* assign = std::get_if<I::Assign>(&statement.node)) {
      most = std::max(most, live + assign->value.held_registers());
    } else if (const auto* ret = std::get_if<I::Return>(&statement.node)) {
      most = std::max(most, assigned_registers(ret->values, live));
    }
  }
  return most;
}

// Kept small: the reserved stack stays one block of the small heap.
struct Work {
  const lua_ir::Block* block;
  std::uint32_t live;   // locals active when the block starts
  std::uint32_t scope;  // index of the function the block belongs to
  std::uint32_t depth;  // statements of the chunk enclosing the block
  std::uint32_t loops : 31;  // loops of the same function around the block
  std::uint32_t labeled : 1;  // a `continue` label is visible in the block
};
static_assert(sizeof(Work) <= 32);

// The first `break` or `goto continue` that Lua would refuse, found while
// measuring: the scope it is in and the line of its statement.
struct Stray {
  const char* keyword;
  std::size_t scope;
  std::optional<lua_ir::SourceRange> at;
};

// The generator places a `continue` label last in its block: a jump past
// the block's locals may only reach a label that closes the block.
bool ends_with_continue_label(const lua_ir::Block& block) {
  if (block.entries.empty() || block.entries.back().is_blank()) return false;
  const auto* label = std::get_if<lua_ir::Statement::Label>(&block.entries.back().statement->statement.node);
  return label != nullptr && label->label == "continue";
}

// Every function of `chunk` (the chunk itself first) with the most locals
// it holds at once and the deepest its statements nest; `chunk_live` ends
// as the chunk's own locals after its last statement. `stray` takes the
// first jump with nowhere to go, unless it holds one already.
std::vector<Scope> measure(const lua_ir::Block& chunk, std::size_t chunk_base, std::size_t& chunk_live,
                           std::optional<Stray>& stray) {
  using S = lua_ir::Statement;
  // A piece is mostly one function with a few closures and blocks nested a
  // few deep: room for those at once spares every growth step of both.
  std::vector<Scope> scopes;
  scopes.reserve(kScopesAtOnce);
  scopes.push_back({nullptr, 0, 0, chunk_base, 0});
  // An explicit stack: generated blocks nest as deep as the program does.
  std::vector<Work> work;
  work.reserve(kWorkAtOnce);
  // Counts past 32 bits would need more memory than any program here has.
  auto nest = [&work](const lua_ir::Block& block, std::size_t live, std::size_t scope, std::size_t depth,
                      std::size_t loops, bool labeled) {
    work.push_back({&block, static_cast<std::uint32_t>(live), static_cast<std::uint32_t>(scope),
                    static_cast<std::uint32_t>(depth), static_cast<std::uint32_t>(loops) & 0x7FFFFFFFu, labeled});
  };
  nest(chunk, chunk_base, 0, 0, 0, false);
  while (!work.empty()) {
    const Work item = work.back();
    work.pop_back();
    std::size_t live = item.live;
    const std::size_t depth = item.depth + 1;
    if (depth > scopes[item.scope].deepest) scopes[item.scope].deepest = depth;
    auto note = [&](std::size_t count) {
      if (count > scopes[item.scope].most) scopes[item.scope].most = count;
    };
    // A label at the end of a block is visible everywhere in it, nested
    // blocks of the same function included; a `break` needs a loop of the
    // same function.
    const bool labeled = item.labeled || ends_with_continue_label(*item.block);
    auto jump = [&](const char* keyword, const lua_ir::Entry& entry) {
      if (stray) return;
      stray = Stray{keyword, item.scope, entry.statement->anchor};
    };
    // Nested blocks go on the stack in order, then are turned round so
    // they are visited in order.
    const std::size_t nested_from = work.size();
    for (const auto& entry : item.block->entries) {
      if (entry.is_blank()) continue;
      const auto& node = entry.statement->statement.node;
      // Registers are counted before the statement's own locals start.
      std::size_t registers = 0;
      switch (node.index()) {
        case variant_index<S::Call>:
          registers = live + std::get<S::Call>(node).call.registers();
          break;
        case variant_index<S::Local>: {
          const auto& local = std::get<S::Local>(node);
          registers = lua_ir::consecutive_registers(live, local.values);
          live += local.names.size();
          note(live);
          break;
        }
        case variant_index<S::Assign>:
          registers = assigned_registers(std::get<S::Assign>(node).values, live);
          break;
        case variant_index<S::Return>:
          registers = assigned_registers(std::get<S::Return>(node).values, live);
          break;
        case variant_index<S::Break>:
          if (item.loops == 0) jump("break", entry);
          break;
        case variant_index<S::Goto>:
          if (!labeled && std::get<S::Goto>(node).label == "continue") jump("continue", entry);
          break;
        case variant_index<S::Function>: {
          const auto& fn = std::get<S::Function>(node);
          if (fn.target.kind == lua_ir::FunctionTarget::Kind::Local) {
            ++live;
            note(live);
          }
          Scope scope;
          scope.target = &fn.target;
          scope.host = item.scope;
          if (entry.statement->anchor) scope.line = entry.statement->anchor->line;
          const std::size_t params =
              fn.parameters.size() + (fn.target.kind == lua_ir::FunctionTarget::Kind::Method ? 1 : 0);
          scope.most = params;
          scope.outer = scopes[item.scope].outer + live;
          scopes.push_back(std::move(scope));
          nest(fn.body, params, scopes.size() - 1, depth, 0, false);
          break;
        }
        case variant_index<S::Do>:
          nest(std::get<S::Do>(node).body, live, item.scope, depth, item.loops, labeled);
          break;
        case variant_index<S::While>: {
          const auto& loop = std::get<S::While>(node);
          registers = live + loop.condition.held_registers();
          nest(loop.body, live, item.scope, depth, item.loops + 1, labeled);
          break;
        }
        case variant_index<S::NumericFor>: {
          const auto& loop = std::get<S::NumericFor>(node);
          // Start, end and step go to consecutive registers.
          if (loop.bounds) {
            registers = std::max({live + loop.bounds->start.registers(), live + 1 + loop.bounds->end.registers(),
                                  loop.bounds->step ? live + 2 + loop.bounds->step->registers() : 0});
          }
          note(live + kNumericForHidden + 1);
          nest(loop.body, live + kNumericForHidden + 1, item.scope, depth, item.loops + 1, labeled);
          break;
        }
        case variant_index<S::If>: {
          const auto& branch = std::get<S::If>(node);
          for (const auto& b : branch.branches) {
            registers = std::max(registers, live + b.condition.held_registers());
            nest(b.body, live, item.scope, depth, item.loops, labeled);
          }
          if (branch.else_block) nest(*branch.else_block, live, item.scope, depth, item.loops, labeled);
          break;
        }
        case variant_index<S::CompactIf>: {
          const auto& compact = std::get<S::CompactIf>(node);
          registers = compact_if_registers(compact, live);
          for (const auto& inline_statement : compact.body)
            if (item.loops == 0 && std::holds_alternative<lua_ir::InlineStatement::Break>(inline_statement.node))
              jump("break", entry);
          break;
        }
        default:
          break;
      }
      if (registers > scopes[item.scope].registers) {
        scopes[item.scope].registers = registers;
        scopes[item.scope].register_line = entry.statement->anchor ? entry.statement->anchor->line : 0;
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

// A closure passed where it is used becomes a local function named as a
// temporary ("__t1"); one bound by `let`, a local function of its host.
bool is_closure(const std::vector<Scope>& scopes, std::size_t index) {
  const Scope& scope = scopes[index];
  if (scope.target == nullptr || scope.target->kind != lua_ir::FunctionTarget::Kind::Local) return false;
  const std::string_view name = scope.target->segments.front();
  const bool temporary = name.size() > 3 && name.starts_with("__t") &&
                         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  return scope.host != 0 || temporary;
}

// The function a reader knows a scope by: the scope itself, or the one its
// closures are nested in.
std::string named_host(const std::vector<Scope>& scopes, std::size_t index) {
  while (is_closure(scopes, index)) index = scopes[index].host;
  if (scopes[index].target == nullptr) return "the top-level code";
  return "function `" + function_name(*scopes[index].target) + "`";
}

// Lua gives a function at most this many upvalues: the locals of the
// functions around it that it or a function inside it reads, and `_ENV`
// when either reads a global.
constexpr std::size_t kLuaUpvalueLimit = 255;

// Counts each function's upvalues by resolving every name it reads against
// the locals in scope, in statement order, as Lua does. Only run where a
// function could reach the limit at all (see `Scope::outer`): it keeps
// every local's name in scope. Names the check cannot see (the prelude's
// locals, text inside `lua!` blocks) count as globals or not at all, so a
// count is never more than Lua's.
class UpvalueCount {
 public:
  explicit UpvalueCount(const std::vector<std::string>& chunk_locals) {
    scopes_.push_back({});
    open_.push_back({});
    for (const std::string& name : chunk_locals) declared_.push_back({name, 0});
  }

  std::optional<UpvalueOverflow> run(const lua_ir::Block& chunk) {
    work_.push_back({&chunk, 0, declared_.size(), false});
    while (!work_.empty()) {
      Work& item = work_.back();
      if (item.closes_function) {
        close_function();
        work_.pop_back();
        continue;
      }
      if (item.next == item.block->entries.size()) {
        declared_.resize(item.declared);
        work_.pop_back();
        continue;
      }
      const lua_ir::Entry& entry = item.block->entries[item.next++];
      if (!entry.is_blank()) statement(*entry.statement);
    }
    return found_;
  }

 private:
  struct Declared {
    std::string_view name;
    std::size_t function;  // index into `open_`
  };
  struct Open {
    std::size_t scope = 0;  // index into `scopes_`
    std::set<std::string_view> taken;
    bool env = false;
  };
  struct Work {
    const lua_ir::Block* block;
    std::size_t next;
    std::size_t declared;  // names in scope when the block opened
    bool closes_function;
  };

  void statement(const lua_ir::AnchoredStatement& anchored) {
    using S = lua_ir::Statement;
    const S::Node& node = anchored.statement.node;
    if (const auto* call = std::get_if<S::Call>(&node)) {
      read(call->call);
    } else if (const auto* local = std::get_if<S::Local>(&node)) {
      for (const lua_ir::Expr& value : local->values) read(value);
      for (const std::string& name : local->names) declare(name);
    } else if (const auto* assign = std::get_if<S::Assign>(&node)) {
      for (const lua_ir::Expr& target : assign->targets) read(target);
      for (const lua_ir::Expr& value : assign->values) read(value);
    } else if (const auto* ret = std::get_if<S::Return>(&node)) {
      for (const lua_ir::Expr& value : ret->values) read(value);
    } else if (const auto* block = std::get_if<S::Do>(&node)) {
      open_block(block->body);
    } else if (const auto* loop = std::get_if<S::While>(&node)) {
      read(loop->condition);
      open_block(loop->body);
    } else if (const auto* loop = std::get_if<S::NumericFor>(&node)) {
      if (loop->bounds) {
        read(loop->bounds->start);
        read(loop->bounds->end);
        if (loop->bounds->step) read(*loop->bounds->step);
      }
      const std::size_t before = declared_.size();
      declare(loop->variable);
      work_.push_back({&loop->body, 0, before, false});
    } else if (const auto* branch = std::get_if<S::If>(&node)) {
      for (const auto& b : branch->branches) read(b.condition);
      // Pushed last first, so that they are walked in order.
      if (branch->else_block) open_block(*branch->else_block);
      for (auto b = branch->branches.rbegin(); b != branch->branches.rend(); ++b) open_block(b->body);
    } else if (const auto* compact = std::get_if<S::CompactIf>(&node)) {
      read(compact->condition);
      using I = lua_ir::InlineStatement;
      for (const auto& inline_statement : compact->body) {
        if (const auto* call = std::get_if<I::Expression>(&inline_statement.node)) {
          read(call->call);
        } else if (const auto* assign = std::get_if<I::Assign>(&inline_statement.node)) {
          read(assign->target);
          read(assign->value);
        } else if (const auto* ret = std::get_if<I::Return>(&inline_statement.node)) {
          for (const lua_ir::Expr& value : ret->values) read(value);
        }
      }
    } else if (const auto* fn = std::get_if<S::Function>(&node)) {
      open_function(*fn, anchored.anchor ? anchored.anchor->line : 0);
    }
  }

  void open_block(const lua_ir::Block& block) { work_.push_back({&block, 0, declared_.size(), false}); }

  void open_function(const lua_ir::Statement::Function& fn, std::size_t line) {
    using Kind = lua_ir::FunctionTarget::Kind;
    // A local function is in scope in its own body; `a.b.f` and `a.b:m`
    // read `a`.
    if (fn.target.kind == Kind::Local) {
      declare(fn.target.segments.front());
    } else if (!fn.target.segments.empty()) {
      reference(fn.target.segments.front());
    }
    Scope scope;
    scope.target = &fn.target;
    scope.host = open_.back().scope;
    scope.line = line;
    scopes_.push_back(std::move(scope));
    Open open;
    open.scope = scopes_.size() - 1;
    open_.push_back(std::move(open));
    work_.push_back({nullptr, 0, 0, true});
    const std::size_t before = declared_.size();
    if (fn.target.kind == Kind::Method) declare("self");
    for (const std::string& parameter : fn.parameters) declare(parameter);
    work_.push_back({&fn.body, 0, before, false});
  }

  void close_function() {
    const Open& open = open_.back();
    const std::size_t upvalues = open.taken.size() + (open.env ? 1 : 0);
    if (!found_ && upvalues > kLuaUpvalueLimit)
      found_ = UpvalueOverflow{scope_name(scopes_, open.scope), upvalues, scopes_[open.scope].line};
    open_.pop_back();
  }

  void declare(std::string_view name) { declared_.push_back({name, open_.size() - 1}); }

  // A name read in the innermost function: a local of its own, an upvalue
  // of every function between it and the one declaring the name, or a
  // global, which takes `_ENV` through every function up to the chunk.
  void reference(std::string_view name) {
    const std::size_t current = open_.size() - 1;
    for (auto d = declared_.rbegin(); d != declared_.rend(); ++d) {
      if (d->name != name) continue;
      for (std::size_t f = d->function + 1; f <= current; ++f) open_[f].taken.insert(name);
      return;
    }
    for (std::size_t f = 1; f <= current; ++f) open_[f].env = true;
  }

  // Expressions nest as deep as the program does: walked with a stack.
  void read(const lua_ir::Expr& root) {
    using E = lua_ir::Expr;
    pending_.push_back(&root);
    while (!pending_.empty()) {
      const E* e = pending_.back();
      pending_.pop_back();
      if (const auto* name = e->as<E::Name>()) {
        reference(name->text);
      } else if (const auto* field = e->as<E::Field>()) {
        pending_.push_back(field->base.get());
      } else if (const auto* index = e->as<E::Index>()) {
        pending_.push_back(index->base.get());
        pending_.push_back(index->key.get());
      } else if (const auto* call = e->as<E::Call>()) {
        pending_.push_back(call->callee.get());
        for (const E& argument : call->arguments) pending_.push_back(&argument);
      } else if (const auto* call = e->as<E::MethodCall>()) {
        pending_.push_back(call->receiver.get());
        for (const E& argument : call->rest->arguments) pending_.push_back(&argument);
      } else if (const auto* unary = e->as<E::Unary>()) {
        pending_.push_back(unary->operand.get());
      } else if (const auto* binary = e->as<E::Binary>()) {
        pending_.push_back(binary->left.get());
        pending_.push_back(binary->right.get());
      } else if (const auto* table = e->as<E::Table>()) {
        for (const lua_ir::TableField& field : table->fields) {
          if (field.kind == lua_ir::TableField::Kind::Keyed) pending_.push_back(&field.key);
          pending_.push_back(&field.value);
        }
      } else if (const auto* inner = e->as<E::Parenthesized>()) {
        pending_.push_back(inner->inner.get());
      }
    }
  }

  std::vector<Scope> scopes_;  // the chunk, then each function as it opens
  std::vector<Open> open_;     // the functions around the statement being walked
  std::vector<Declared> declared_;
  std::vector<Work> work_;
  std::vector<const lua_ir::Expr*> pending_;
  std::optional<UpvalueOverflow> found_;
};

}  // namespace

void ChunkLimits::add(const lua_ir::Block& piece) {
  std::size_t live = top_level_;
  std::optional<Stray> stray;
  std::vector<Scope> scopes = measure(piece, top_level_, live, stray);
  top_level_ = live;
  // Only a function that sees more locals around it than Lua has upvalues
  // can run out of them; then the names are resolved.
  const bool crowded = std::any_of(scopes.begin() + 1, scopes.end(),
                                   [](const Scope& scope) { return scope.outer + 1 > kLuaUpvalueLimit; });
  // A chunk with more locals of its own than Lua allows is refused for
  // that, which is reported before any upvalue count: resolving its names
  // piece by piece against every local so far would only make a program
  // with thousands of top-level items take seconds to be refused.
  const bool chunk_refused = std::max(chunk_most_, scopes.front().most) > kLuaActiveLocalLimit;
  if (crowded && !first_starved_ && !chunk_refused) first_starved_ = UpvalueCount(top_level_names_).run(piece);
  for (const auto& entry : piece.entries) {
    if (entry.is_blank()) continue;
    const auto& node = entry.statement->statement.node;
    if (const auto* local = std::get_if<lua_ir::Statement::Local>(&node)) {
      top_level_names_.insert(top_level_names_.end(), local->names.begin(), local->names.end());
    } else if (const auto* fn = std::get_if<lua_ir::Statement::Function>(&node);
               fn != nullptr && fn->target.kind == lua_ir::FunctionTarget::Kind::Local) {
      top_level_names_.push_back(fn->target.segments.front());
    }
  }
  if (stray && !stray_) {
    stray_ = StrayJump{stray->keyword, named_host(scopes, stray->scope), stray->at ? stray->at->line : 0, stray->at};
  }
  chunk_most_ = std::max(chunk_most_, scopes.front().most);
  if (scopes.front().registers > chunk_registers_.registers) {
    chunk_registers_.registers = scopes.front().registers;
    chunk_registers_.register_line = scopes.front().register_line;
  }
  chunk_deepest_ = std::max(chunk_deepest_, scopes.front().deepest);
  for (std::size_t i = 1; i < scopes.size(); ++i) {
    const Scope& scope = scopes[i];
    if (!first_crowded_ && scope.most > kLuaActiveLocalLimit)
      first_crowded_ = LocalOverflow{scope_name(scopes, i), scope.most, scope.line};
    if (!first_pressed_ && scope.registers > kLuaRegisterLimit)
      first_pressed_ = RegisterOverflow{scope_name(scopes, i), scope.registers, scope.line, scope.register_line};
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

std::optional<RegisterOverflow> ChunkLimits::register_overflow(std::size_t chunk_base) const {
  // The chunk's own locals come first in its statements, as in Lua.
  if (chunk_registers_.registers + chunk_base > kLuaRegisterLimit)
    return RegisterOverflow{"the main chunk", chunk_registers_.registers + chunk_base, 0,
                            chunk_registers_.register_line};
  return first_pressed_;
}

std::string upvalue_overflow_message(const UpvalueOverflow& overflow) {
  std::string where = overflow.function;
  if (overflow.line > 0) where += " (line " + std::to_string(overflow.line) + ")";
  return where + " would need " + std::to_string(overflow.upvalues) +
         " Lua upvalues (locals of the functions around it that it reads), more than Lua's limit of " +
         std::to_string(kLuaUpvalueLimit) + "; pass some of them as arguments or move top-level functions into modules";
}

std::optional<NestingOverflow> ChunkLimits::nesting_overflow() const {
  if (chunk_deepest_ > kLuaStatementNestingLimit && (!deepest_ || chunk_deepest_ >= deepest_->depth))
    return NestingOverflow{"the main chunk", chunk_deepest_, 0};
  return deepest_;
}

std::optional<StrayJump> find_stray_jump(const lua_ir::Block& chunk) {
  ChunkLimits limits;
  limits.add(chunk);
  return limits.stray_jump();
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

std::string register_overflow_message(const RegisterOverflow& overflow) {
  std::string where = overflow.function;
  if (overflow.line > 0) where += " (line " + std::to_string(overflow.line) + ")";
  std::string statement = overflow.statement_line > 0
                              ? "the statement at line " + std::to_string(overflow.statement_line)
                              : std::string("one of its statements");
  return where + " would need " + std::to_string(overflow.registers) + " Lua registers at once for " + statement +
         ", more than Lua's limit of " + std::to_string(kLuaRegisterLimit) +
         "; pass fewer arguments in one call or build the value in steps";
}

std::string nesting_overflow_message(const NestingOverflow& overflow) {
  std::string where = overflow.function;
  if (overflow.line > 0) where += " (line " + std::to_string(overflow.line) + ")";
  return where + " nests its Lua statements " + std::to_string(overflow.depth) +
         " deep, more than Lua's parser accepts (at most " + std::to_string(kLuaStatementNestingLimit) +
         " here); move some of the inner blocks into functions";
}

std::string stray_jump_message(const StrayJump& stray) {
  const bool leaves = stray.keyword == "break";
  std::string where;
  if (!stray.at) {
    where = " (" + (stray.line > 0 ? "line " + std::to_string(stray.line) + ", " : std::string()) + stray.function + ")";
  }
  return "`" + stray.keyword + "`" + where + " has no loop to " + (leaves ? "leave" : "continue") +
         " in the Lua it compiles to: a closure's body is not part of the loops around the closure, so leave the "
         "closure with `return` instead";
}

}  // namespace kez::codegen
