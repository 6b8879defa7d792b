#pragma once
// The working state of one generated Lua file and the lowering operations
// that every later step builds on: runtime access, temporaries, places of
// definitions, single expressions, calls and paths, inlined closures,
// pattern tests and the removability of expression statements.
//
// Folder compiler/codegen, namespace kez::codegen: reads the typed program
// of compiler/typeck with the resolver's own types from compiler/hir, places
// names through compiler/backend_layout and builds the Lua tree of
// compiler/lua_ir, which the driver in compiler/driver writes. Everything
// that writes annotations as Lua is here (annotation_registry.hpp,
// annotation_values.hpp); the index it reads is compiler/annotations.
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/core/core.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/codegen/facts.hpp"
#include "compiler/backend_layout/backend_layout.hpp"
#include "compiler/lua_ir/builder.hpp"
#include "compiler/lua_ir/expr.hpp"

namespace kez::codegen {

// Lua functions that generated code calls at every dynamic dispatch
// (getmetatable), raw read of a field that may hold nil (rawget) and value
// of a type with impls (setmetatable). Read as globals they are a lookup
// in the globals table at each call; each one a file uses is bound once to
// a local of its head instead (prelude.hpp), in this order. The names are
// reserved, so no program name shadows them. Bit i of a `HeadGlobals` set
// stands for entry i.
inline constexpr std::array<std::string_view, 3> kHeadGlobalNames = {"getmetatable", "rawget", "setmetatable"};
inline constexpr std::size_t kHeadGetmetatable = 0;
inline constexpr std::size_t kHeadRawget = 1;
inline constexpr std::size_t kHeadSetmetatable = 2;
using HeadGlobals = std::uint8_t;

using backend_layout::Place;
using lua_ir::Expr;
using lua_ir::ExprList;

struct RuntimeImport {
  std::string alias;
  std::optional<std::uint32_t> abi;
  std::map<std::string, std::string> members;  // export -> local holding it
};

// Where a lowered value goes.
struct ValueTarget {
  enum class Kind : std::uint8_t { Discard = 0, Assign = 1, Return = 2 };
  Kind kind = Kind::Discard;
  Expr place;  // Assign only

  static ValueTarget discard() { return {}; }
  static ValueTarget assign(Expr place) { return {Kind::Assign, std::move(place)}; }
  static ValueTarget to_return() { return {Kind::Return, Expr()}; }
};

// A name bound by a pattern and the Lua value it stands for.
struct PatternBinding {
  std::string name;
  token::SourceRange range;
  Expr value;
};

struct ArmTests {
  ExprList tests;
  std::vector<PatternBinding> bindings;
  // An arm of several alternatives that bind names: each alternative's
  // tests and the bindings it makes; `bindings` is then empty.
  struct Alternative {
    Expr test;
    std::vector<PatternBinding> bindings;
  };
  std::vector<Alternative> alternatives;
};

// The syntactic parts of a planned iterator chain, source to consumer.
struct IterChain {
  struct Adapter {
    const std::vector<ast::Expr>* arguments = nullptr;
    typeck::IterAdapterKind kind = typeck::IterAdapterKind::Map;
  };
  std::vector<Adapter> adapters;
  const ast::Expr* source = nullptr;
  const std::vector<ast::Expr>* source_arguments = nullptr;    // chars() and split() only
  const std::vector<ast::Expr>* consumer_arguments = nullptr;  // with a consuming call only
};

// Splits `expr` by its plan; nothing when the shape does not fit the plan
// or a `rev` follows another adapter.
std::optional<IterChain> extract_iter_chain(const ast::Expr& expr, const IterPlanShape& plan, bool with_consumer);

// ---- value helpers
Expr result_is_ok(Expr value);
Expr result_is_err(Expr value);
Expr result_payload(Expr value);
// rawget(base, "key"): a field read that never reaches the metatable.
Expr raw_field(Expr base, const std::string& key);
lua_ir::BinaryOp binop_lua(ast::BinOp op);
// The Lua metamethod an operator-trait method also provides. Only the
// builtin operator traits give one; `trait_number` is absent for user traits.
std::optional<std::string> op_alias(std::optional<core::BuiltinTrait> trait, std::string_view method);
std::optional<std::int64_t> kez_int_value(std::string_view text);
// The literal 9223372036854775808 (separators allowed): no i64 by itself,
// but the smallest i64 once negated, the only way to write that value.
bool smallest_int_magnitude(std::string_view text);
// `-9223372036854775808`. Lua reads that text as minus a float, so the
// generator writes the smallest integer by name instead.
bool negated_smallest_int(const ast::Expr& expr);

// Syntactic walks: whether a one-segment path with exactly this name occurs.
bool expression_mentions_binding(const ast::Expr& expr, std::string_view name);
bool block_mentions_binding(const ast::Block& block, std::string_view name);
bool pattern_mentions_binding(const ast::Pattern& pattern, std::string_view name);

// Literals that would not reach Lua as written: integer literals whose text
// is no 64-bit integer (such as 0b102, 0x or a decimal above the largest
// i64), which Lua would refuse or read as a float, float literals that Lua
// calls malformed (1e, 1e+, .5.3), and string literals with an escape Lua
// refuses (string literals are copied with their escapes).
// Each becomes a code-200 diagnostic, in source order.
std::vector<core::StructuredDiagnostic> check_literals(const ast::Block& block);
std::vector<core::StructuredDiagnostic> check_literals(const ast::Expr& expr);

// Operands lowered left to right (see add_operand): their values so far,
// whether each is known not to change, and where each one's statements end.
struct OperandRun {
  struct Operand {
    lua_ir::Builder::Mark end;
    bool stable = false;
  };
  ExprList values;
  std::vector<Operand> operands;  // one per value
  // Room for `more` operands beyond those so far, so that a run of known
  // length grows its lists once.
  void reserve(std::size_t more) {
    values.reserve(values.size() + more);
    operands.reserve(operands.size() + more);
  }
};

class Codegen {
 public:
  Codegen(const ProgramFacts& facts, backend_layout::BackendLayout layout, std::uint32_t current_module,
          bool modular);

  // ---- state (field names as the rest of the code generator uses them)
  lua_ir::Builder builder;
  std::vector<std::pair<std::string, std::string>> inline_returns;  // (result local, done label)
  std::vector<std::optional<Expr>> loop_targets;
  std::vector<std::unordered_map<std::uint32_t, Expr>> substitutions;
  std::vector<std::uint32_t> nonnegative_locals;
  std::optional<std::string> module_class_name;
  std::optional<std::uint32_t> module_class_type;
  std::unordered_map<std::uint32_t, std::string> declaration_aliases;
  core::DenseTable<std::uint32_t, std::uint32_t> local_uses;  // by local id
  const ProgramFacts& facts;
  std::unordered_set<std::uint32_t> metatable_types;
  std::map<std::string, RuntimeImport> runtime_imports;
  backend_layout::BackendLayout layout;
  // Keyed by target tag and id; only looked up, never walked.
  std::unordered_map<std::uint64_t, Expr> place_expressions;
  // The locals that hold runtime packages and their members, as shared
  // expressions by local name: the runtime is named at nearly every
  // operator, and handing out one node is cheaper than building a new one.
  // Only looked up, never walked.
  std::unordered_map<std::string, Expr> runtime_names;
  // The integer literals 0 to 9 as shared nodes, made at first use: most
  // literals of a program are one digit.
  std::array<Expr, 10> digit_literals;
  // What runtime_module answered for a module, by the module's address,
  // with the package and export it was for (once its import and member
  // exist, the answer depends on nothing else): the modules asked about are
  // the standard library's, which stay put, so an ask is one lookup and a
  // comparison instead of a walk of the import maps by name. Only looked
  // up, never walked.
  struct RuntimeModuleUse {
    std::string module;
    std::optional<std::string> export_name;
    RuntimeImport* entry = nullptr;
    Expr name;
  };
  std::unordered_map<const RuntimeModule*, RuntimeModuleUse> runtime_module_uses;
  // `package.member` as called by runtime calls, by the package's shared
  // name node (which the cached expression keeps alive, so its address
  // names it) and the member: the same few members are called at nearly
  // every operator. Only looked up, never walked.
  struct RuntimeMemberHash {
    using is_transparent = void;
    template <class Key>
    std::size_t operator()(const Key& key) const {
      const auto address = reinterpret_cast<std::uintptr_t>(key.first);
      return backend_layout::rename_hash(static_cast<std::uint32_t>(address >> 4), std::string_view(key.second));
    }
  };
  struct RuntimeMemberEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.first == b.first && std::string_view(a.second) == std::string_view(b.second);
    }
  };
  std::unordered_map<std::pair<const void*, std::string>, Expr, RuntimeMemberHash, RuntimeMemberEq> runtime_members;
  std::set<std::uint32_t> required_modules;
  // Bundle: when set, each module's code records here the other modules
  // whose places it reads, as `required_modules` does for a file.
  std::map<std::uint32_t, std::set<std::uint32_t>>* module_references = nullptr;
  // The other modules whose variants or struct literals the code builds
  // without reading their tables: the file, `built_modules`; the bundle,
  // per module, `module_builds` when set. Their top-level statements run
  // first where that closes no cycle (`orders_to_keep`).
  std::set<std::uint32_t> built_modules;
  std::map<std::uint32_t, std::set<std::uint32_t>>* module_builds = nullptr;
  std::uint32_t current_module = 0;
  bool uses_table_create = false;
  // The Lua functions of `kHeadGlobalNames` (prelude.hpp) the file calls,
  // one bit each; the head binds each to a local. Named through
  // `head_global`, which records the use.
  HeadGlobals head_globals = 0;
  Expr head_global(std::size_t which);
  bool modular = false;
  // Lua names that embedded `lua!` blocks read: locals of these names are
  // neither dropped nor replaced by substitution, since the raw Lua can only
  // see a real local.
  std::set<std::string> raw_lua_names;
  // The blocks being lowered, innermost last: the scope a substitution
  // made by a statement lives in.
  struct OpenBlock {
    const ast::Block* block = nullptr;
    std::size_t statement = 0;  // the statement being lowered
  };
  std::vector<OpenBlock> open_blocks;
  // When set, takes the chunk's finished top-level statements whenever a
  // whole function has been generated, so a large chunk need not be held
  // in memory at once. Unset, everything stays in `builder`.
  std::function<void(lua_ir::Block)> root_sink;
  // Hands the top-level statements so far to `root_sink` (if any and if no
  // nested block is open).
  void flush_root();
  // What each type owns among the definitions, gathered in one pass on
  // first use: the positions in `facts.names.definitions` of its methods,
  // in that order, and the number of its variants.
  struct OwnedMembers {
    std::map<std::uint32_t, std::vector<std::uint32_t>> methods;
    std::map<std::uint32_t, std::size_t> variant_counts;
  };
  const OwnedMembers& owned_members() const;

  // ---- runtime access and places
  void local(std::string_view name, std::optional<Expr> value);
  std::string temporary();
  Expr runtime_module(const RuntimeModule& module);
  // `package.member` for a runtime module, shared.
  Expr runtime_member(const RuntimeModule& module, std::string_view member);
  Expr helper_call(std::string_view function, ExprList arguments);
  Expr standard_call(std::string_view module_name, std::string_view member, ExprList arguments);
  Expr runtime_call(const RuntimeModule& module, std::string_view member, ExprList arguments);
  Expr table_create(Expr first, std::uint32_t n);
  std::optional<Place> target_place(TargetRef target);
  // As target_place, without copying the place out of the layout.
  const Place* target_place_ref(TargetRef target);
  // The expression of `place`, the place of `target`. Built once per target:
  // the same module and type paths are read many times, and a Lua tree is
  // immutable, so every use may share it.
  Expr place_expression(TargetRef target, const Place& place);
  // A value of the struct or enum `type_def` just built: its metatable,
  // when it has one, and the note that this code builds the type.
  Expr attach_metatable(std::uint32_t type_def, Expr value);

  // ---- expressions
  Expr gen_inline(const ast::Expr& expr);
  // Lowers the next operand of `run`. When it needs statements, every
  // earlier operand that they could change (anything but a literal, a
  // temporary, an immutable local or a definition) is first copied into a
  // temporary where it was read, so operands are read left to right. An
  // operand nested too deep for Lua's parser is computed into a temporary;
  // `nested` is clear for an operand that Lua reads at its parent's level
  // (the left operand of an operator, a receiver, a callee, an indexed
  // base), which was already kept shallow as it was built.
  void add_operand(OperandRun& run, const ast::Expr& expr, bool nested = true);
  // The same for a value lowered since `start`.
  void add_lowered_operand(OperandRun& run, Expr value, const ast::Expr* source, const lua_ir::Builder::Mark& start);
  bool operand_is_stable(const Expr& value, const ast::Expr* source);
  // `value`, or a temporary holding it when it nests too deep for Lua.
  Expr shallow_operand(Expr value);
  Expr gen_call(const ast::Expr& callee, const std::vector<ast::Expr>& arguments);
  Expr gen_path(const ast::Expr& path);
  // The standard definition a path names with the runtime module bound to
  // its declaration file; none for every other target.
  std::optional<std::pair<std::uint32_t, const RuntimeModule*>> standard_binding(TargetRef target);
  std::optional<Expr> standard_method_value(TargetRef target);
  bool expression_is_known_nonnegative(const ast::Expr& expr);
  // The last value of the range `..hi`: hi - 1, folded for a literal. Below
  // the smallest integer there is none; unless `hi` is known to be larger,
  // a float below every integer stands there, which a numeric `for` takes
  // as an empty range: chosen inline for a bound that can be read twice,
  // else by the runtime's last_before.
  Expr exclusive_upper(Expr hi, const ast::Expr* source);
  // The field `key` of `base` for the field access `read`: a raw read when
  // the field may hold nil and the value has a metatable.
  Expr field_read(Expr base, const std::string& key, const ast::Expr& read);
  bool is_immutable_local_path(const ast::Expr& expr);
  // The value a pattern is matched against: an immutable local's name may be
  // repeated and aliased; anything else (a mutable local included, which an
  // arm body may assign) is first copied into a temporary.
  Expr scrutinee_value(const ast::Expr& expr);

  // ---- closures and substitution
  std::optional<Expr> gen_inlined_closure(const ast::Expr& closure, const ExprList& arguments);
  void bind_local_substitution(const token::SourceRange& binding, Expr value);
  // Whether a local may stand for another Lua name instead of being declared.
  bool may_substitute(std::string_view kez_name) const;

  // ---- removability and loops
  bool expression_is_removable_with_returns(const ast::Expr& expr, bool allow_returns);
  bool block_is_removable(const ast::Block& block, bool allow_returns);
  bool closure_invocation_is_removable(const ast::Expr& expr);
  bool iter_chain_is_removable(const ast::Expr& expr, const IterPlanShape& plan);

  // ---- patterns
  void pat_test(const ast::Pattern& pattern, const Expr& value, const std::optional<Expr>& discriminant,
                ExprList& tests, std::vector<PatternBinding>& bindings);
  ArmTests arm_tests(const ast::MatchArm& arm, const Expr& value, const std::optional<Expr>& discriminant);
  TargetRef root_pattern_target(const ast::Pattern& pattern) const;
  // The bindings of a matched arm, of whichever alternative matched.
  void emit_arm_bindings(const ArmTests& tests, const ast::Expr* scope);
  // `scope` is the code the bindings are visible in: a binding is aliased to
  // a user local only while no binding in that scope redeclares its Lua name.
  void emit_pattern_bindings(const std::vector<PatternBinding>& bindings, const ast::Expr* scope,
                             const ast::Block* block_scope = nullptr);

  // ---- blocks and statements
  // Records the identifiers of every `lua!` block inside the block.
  void note_raw_lua(const ast::Block& block);
  // Whether any binding in `scope` takes the Lua name `lua_name` in the
  // current module.
  bool redeclares_lua_name(const ast::Expr& scope, std::string_view lua_name) const;
  bool redeclares_lua_name(const ast::Block& scope, std::string_view lua_name) const;
  // The same for the statements of `scope` from `first` on, and its tail.
  bool redeclares_lua_name_from(const ast::Block& scope, std::size_t first, std::string_view lua_name) const;
  // Whether a declared local is ever read: by an expression of the program
  // or, under its Lua name, by an embedded `lua!` block.
  bool local_is_read(std::uint32_t local) const;

  // Lowering of blocks and statements (every loop form, `let` with `?`,
  // `return`, labelled `continue`) into a value target; statement-shaped
  // expressions inside other expressions and inlined closure bodies come
  // through here as well.
  void lower_block_to(const ast::Block& block, const ValueTarget& target);
  void lower_stmt(const ast::Stmt& stmt);
  void lower_expr_to(const ast::Expr& expr, const ValueTarget& target);
  void lower_expr_to_inner(const ast::Expr& expr, const ValueTarget& target);
  void gen_loop_to(const ast::Block& body, const ValueTarget& target);
  void gen_closure_local(const std::string& name, const ast::List<ast::ClosureParam>& params,
                         const ast::ClosureBody& body);
  // A guard-free match whose value the current Lua function returns.
  void gen_return_match(const ast::Expr& scrutinee, const std::vector<ast::MatchArm>& arms);
  // Whether a `continue` outside closures occurs anywhere in a loop body.
  static bool loop_body_has_continue(const ast::Block& body);
  // A function of a "lua-result" extern block wrapped to return a Result.
  void bind_result_extern(const ast::ExternFn& decl, std::uint32_t def);
  void emit_struct_annotation(const ast::Item& item);
  void emit_fn_annotation(const ast::FnDecl& decl);
  // A written type as the documentation comments spell it (see
  // type_to_emmylua), a module's only public struct or enum under its
  // flattened class name (`geo.Point`).
  std::string doc_type(const ast::Type& type);
  // Public structs and enums per module, counted on first use.
  std::optional<std::vector<std::size_t>> public_type_counts;

  // ---- lookups
  TargetRef expression_target(const ast::Expr& expr) const;
  const backend_layout::ProgramNames::Definition& definition(std::uint32_t id) const;
  const backend_layout::ProgramNames::Module& module(std::uint32_t id) const;
  // The definition of an extern function, by its extern id; null for none.
  const backend_layout::ProgramNames::Definition* extern_definition(std::uint32_t extern_id) const;
  // The local a binding site (a let, for, parameter or pattern name) declares.
  std::optional<std::uint32_t> local_of_binding(const token::SourceRange& range) const;

 private:
  Expr gen_inline_here(const ast::Expr& expr);
  bool removable_here(const ast::Expr& expr, bool allow_returns);
  void gen_expr_to_here(const ast::Expr& expr, const ValueTarget& target);
  Expr gen_binary(const ast::Expr& expr, const ast::ExprKind::Binary& binary);
 public:
  // `/`, `%` or `+` whose operands' Lua types are known only at run time
  // (a generic body's type parameters): integer division and remainder
  // when both are integers, concatenation when the left is a string.
  Expr dynamic_arith(ast::BinOp op, Expr left, Expr right);

 private:
  Expr gen_short_circuit(const ast::ExprKind::Binary& binary);
  Expr gen_method_call(const ast::Expr& expr, const ast::ExprKind::MethodCall& call);
  Expr gen_inline_inner(OperandRun& run, const ast::Expr& expr, const ast::ExprKind::MethodCall& call);
  Expr gen_mapping(OperandRun& run, const ast::Expr& function, bool result);
  Expr gen_try(const ast::Expr& expr, const ast::ExprKind::Try& tryx);
  Expr gen_struct_literal(const ast::Expr& expr, const ast::ExprKind::StructLit& literal);
  ExprList gen_arguments(const std::vector<ast::Expr>& arguments);
  // The arguments as further operands of `run` (after a callee or receiver).
  void gen_arguments(const std::vector<ast::Expr>& arguments, OperandRun& run);
  std::optional<Expr> inline_closure_as_block(const ast::ExprKind::Closure& closure, const ExprList& arguments,
                                              const ast::Block* block, const ast::Expr* body);
  void emit_return(std::optional<Expr> value);

 private:
  mutable std::optional<OwnedMembers> owned_members_;
  // Positions of definitions by extern id, gathered in one pass on first
  // use: every call of an extern asks, and a walk of the definitions per
  // call made programs with many externs quadratic. kNoDefinition marks a
  // gap.
  static constexpr std::uint32_t kNoDefinition = std::numeric_limits<std::uint32_t>::max();
  mutable std::optional<std::vector<std::uint32_t>> extern_definitions_;
  // Where the last binding site was found: the next one asked for is
  // nearly always close after it.
  mutable std::size_t binding_hint_ = 0;
};

// The source a statement's Lua maps back to; none for statements that
// carry no expression of their own.
const token::SourceRange* statement_anchor(const ast::Stmt& stmt);

// Asks for every cache line of `node` ahead of its use. The syntax tree was
// built long before code generation and is cold; lowering one item or
// statement touches far more memory than the node itself, so by the next
// one in a list the hardware has lost the list's stream, and each would
// start with a cache miss.
template <class Node>
void prefetch_node(const Node& node) {
  const char* at = reinterpret_cast<const char*>(&node);
  for (std::size_t offset = 0; offset < sizeof(Node); offset += 64) __builtin_prefetch(at + offset);
  __builtin_prefetch(at + sizeof(Node) - 1);
}

}  // namespace kez::codegen
