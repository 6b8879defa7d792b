// Runtime access, temporaries, places of targets and the small value helpers.
#include <charconv>
#include <limits>

#include "common/core/stop.hpp"
#include "common/text/integer_literal.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/ast/deep.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

// Turns resolved targets into Lua expressions for the runtime, program definitions and modules,
// and records on the way what the emitted file must import or require. Asking for an expression is
// thus also what registers its need: runtime_module fills runtime_imports, target_place_ref notes
// the owning module, head_global and table_create set flags. Results are cached in the Codegen and
// handed out again, so repeated requests share names and expression nodes. Broken input such as an
// unknown id or a missing target ends in internal_stop, while a null or empty optional means a
// normal absence.
Codegen::Codegen(const ProgramFacts& facts_in, backend_layout::BackendLayout layout_in,
                 std::uint32_t current, bool modular_in)
    : facts(facts_in), layout(std::move(layout_in)), current_module(current), modular(modular_in) {
  // Every path of the program passes here: the table is walked whole
  // rather than entry by entry through its iterators.
  facts.expr_targets.for_each([this](const ast::ExprId&, const TargetRef& target) {
    // An entry appears only at the first use, so a local that no path refers to is absent from
    // local_uses, not stored with zero.
    if (target.tag == TargetRef::Tag::Local) ++local_uses[target.id];
  });
}

// Built on the first call and kept, so facts.names.definitions must not change afterwards. Both
// tables are keyed by the owner's id, and each methods list holds definition positions in
// ascending order because the walk goes in table order.
const Codegen::OwnedMembers& Codegen::owned_members() const {
  if (!owned_members_) {
    owned_members_.emplace();
    const auto& definitions = facts.names.definitions;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      const auto& d = definitions[i];
      if (!d.owner) continue;
      if (d.kind == backend_layout::ProgramNames::DefKind::Method)
        owned_members_->methods[*d.owner].push_back(static_cast<std::uint32_t>(i));
      if (d.kind == backend_layout::ProgramNames::DefKind::Variant) ++owned_members_->variant_counts[*d.owner];
    }
  }
  return *owned_members_;
}

// Without a value the value list stays empty, which declares the name with no initializer.
void Codegen::local(std::string_view name, std::optional<Expr> value) {
  ExprList values;
  if (value) values.push_back(std::move(*value));
  // Made in place: a braced list would copy the name once more.
  std::vector<std::string> names;
  names.reserve(1);
  names.emplace_back(name);
  builder.local(std::move(names), std::move(values));
}

std::string Codegen::temporary() {
  // Written straight into the string, whose own storage holds the longest
  // name, where a concatenation would build a second string around the
  // digits.
  std::string name(3 + std::numeric_limits<std::uint32_t>::digits10 + 1, 't');
  // The string starts as 13 't' characters: 3 for the prefix and 10 for the digits of 4294967295,
  // since digits10 is 9. Overwriting the first two leaves `__t`.
  name[0] = name[1] = '_';
  // The counter is raised before it is written, so a fresh layout gives `__t1`. The buffer holds
  // any 32-bit value, which is why the error code of to_chars is not looked at.
  const auto end = std::to_chars(name.data() + 3, name.data() + name.size(), ++layout.temp_counter).ptr;
  name.resize(static_cast<std::size_t>(end - name.data()));
  return name;
}

namespace {

// An import's ABI is the one every module of its package asks for.
void require_abi(RuntimeImport& entry, const RuntimeModule& module) {
  // A binding with no ABI of its own accepts whatever the entry already asks for and leaves it as
  // it is.
  if (!module.abi) return;
  if (entry.abi && *entry.abi != *module.abi) {
    core::internal_stop("runtime package `" + module.module + "` has conflicting ABI requirements");
  }
  entry.abi = module.abi;
}

}  // namespace

// Gives the expression that names a runtime package, or one exported member of it. A package gets
// one import and an export one local inside that import, both created at the first request; later
// requests find them by package and export name.
Expr Codegen::runtime_module(const RuntimeModule& module) {
  auto [use, fresh] = runtime_module_uses.try_emplace(&module);
  RuntimeModuleUse& known = use->second;
  // The address alone does not identify a module, since another one may occupy it later, so the
  // stored package and export names must match too. The ABI is still checked on this short path
  // because it can differ between two calls with the same names.
  if (!fresh && known.module == module.module && known.export_name == module.export_name) {
    require_abi(*known.entry, module);
    return known.name;
  }
  auto it = runtime_imports.find(module.module);
  if (it == runtime_imports.end()) {
    std::string base = module.alias;
    // With an export, module.alias names the member, so the package needs a base of its own: its
    // last dotted segment, as `other.lib` gives `lib`. A name without a dot is used whole.
    if (module.export_name) {
      const auto dot = module.module.rfind('.');
      base = dot == std::string::npos ? module.module : module.module.substr(dot + 1);
    }
    RuntimeImport import;
    import.alias = layout.runtime_module_alias(base);
    import.abi = module.abi;
    it = runtime_imports.emplace(module.module, std::move(import)).first;
  }
  RuntimeImport& entry = it->second;
  require_abi(entry, module);
  const std::string* local = &entry.alias;
  if (module.export_name) {
    // The local is reserved through the layout once per export, and the layout may alter it: where
    // a program local is called `vec`, the member becomes `vec__runtime`.
    auto member = entry.members.find(*module.export_name);
    if (member == entry.members.end()) {
      member = entry.members.emplace(*module.export_name, layout.runtime_module_alias(module.alias)).first;
    }
    local = &member->second;
  }
  // One Expr is kept per local name. runtime_member keys its cache by the node behind it, so
  // building a new name expression here on each call would defeat that cache.
  auto [name, inserted] = runtime_names.try_emplace(*local);
  if (inserted) name->second = Expr::name(*local);
  // The record keeps a pointer to the import entry, so entries of runtime_imports must stay at the
  // same address and must not be erased while runtime_module_uses lives.
  known = RuntimeModuleUse{module.module, module.export_name, &entry, name->second};
  return name->second;
}

// Helper functions all come from the single runtime module registered under `number`; with no
// standard facts or no such entry generation stops.
Expr Codegen::helper_call(std::string_view function, ExprList arguments) {
  const RuntimeModule* helper = nullptr;
  if (facts.standard) {
    auto it = facts.standard->runtime_helpers.find("number");
    if (it != facts.standard->runtime_helpers.end()) helper = &it->second;
  }
  if (helper == nullptr) core::internal_stop("std.toml is missing runtime helper `number`");
  return Expr::call(runtime_member(*helper, function), std::move(arguments));
}

Expr Codegen::standard_call(std::string_view module_name, std::string_view member, ExprList arguments) {
  const RuntimeModule* binding = nullptr;
  if (facts.standard) {
    auto it = facts.standard->modules.find(module_name);
    if (it != facts.standard->modules.end()) binding = &it->second;
  }
  if (binding == nullptr) {
    core::internal_stop("std.toml is missing runtime module `" + std::string(module_name) + "`");
  }
  return runtime_call(*binding, member, std::move(arguments));
}

Expr Codegen::runtime_call(const RuntimeModule& module, std::string_view member, ExprList arguments) {
  return Expr::call(runtime_member(module, member), std::move(arguments));
}

Expr Codegen::runtime_member(const RuntimeModule& module, std::string_view member) {
  Expr package = runtime_module(module);
  // The node's address is read before package is moved into the member expression below. It stays
  // a valid key as long as runtime_names keeps that node alive.
  const void* identity = &package.node();
  if (auto found = runtime_members.find(std::make_pair(identity, member)); found != runtime_members.end())
    return found->second;
  Expr built = Expr::member(std::move(package), member);
  return runtime_members.emplace(std::make_pair(identity, std::string(member)), std::move(built)).first->second;
}

// The flag tells that the output uses the name `tbcreate`, which this call only refers to and does
// not define. A request for 3 copies of 0 gives `tbcreate(0, 3)`.
Expr Codegen::table_create(Expr first, std::uint32_t n) {
  uses_table_create = true;
  return Expr::call(Expr::name("tbcreate"), {std::move(first), Expr::integer(std::to_string(n))});
}

// A DefId is the position in the definitions table, so the range check is the whole lookup.
const backend_layout::ProgramNames::Definition& Codegen::definition(std::uint32_t id) const {
  if (id >= facts.names.definitions.size()) {
    core::internal_stop("definition DefId(" + std::to_string(id) + ") is in the resolved program");
  }
  return facts.names.definitions[id];
}

// Extern ids are numbered apart from definition ids, so an index from one to the other is built on
// the first call and kept. An id that no definition carries gives null instead of a stop.
const backend_layout::ProgramNames::Definition* Codegen::extern_definition(std::uint32_t extern_id) const {
  const auto& definitions = facts.names.definitions;
  if (!extern_definitions_) {
    auto& index = extern_definitions_.emplace();
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      const auto& d = definitions[i];
      if (d.kind != backend_layout::ProgramNames::DefKind::ExternFunction || !d.extern_id) continue;
      // Ids may come in any order, so the index grows to the highest seen and the gaps hold
      // kNoDefinition. The id is widened before adding one so that the sum is not computed in 32
      // bits.
      if (*d.extern_id >= index.size()) index.resize(std::size_t{*d.extern_id} + 1, kNoDefinition);
      // The first definition of an id wins, as a walk in order would find.
      if (index[*d.extern_id] == kNoDefinition) index[*d.extern_id] = static_cast<std::uint32_t>(i);
    }
  }
  const auto& index = *extern_definitions_;
  if (extern_id >= index.size() || index[extern_id] == kNoDefinition) return nullptr;
  return &definitions[index[extern_id]];
}

const backend_layout::ProgramNames::Module& Codegen::module(std::uint32_t id) const {
  if (id >= facts.names.modules.size()) {
    core::internal_stop("module ModuleId(" + std::to_string(id) + ") is in the resolved program");
  }
  return facts.names.modules[id];
}

// Copies the place, and records the same module needs as target_place_ref does.
std::optional<Place> Codegen::target_place(TargetRef target) {
  const Place* place = target_place_ref(target);
  if (place == nullptr) return std::nullopt;
  return *place;
}

// Works in two steps: find the module that owns the target and record it if it is a foreign one,
// then look up the place. Locals and builtins have no owner and record nothing. The need is
// recorded even when the lookup then yields null.
const Place* Codegen::target_place_ref(TargetRef target) {
  std::optional<std::uint32_t> owner;
  switch (target.tag) {
    case TargetRef::Tag::Def:
      owner = definition(target.id).module;
      break;
    case TargetRef::Tag::Extern:
      if (const auto* def = extern_definition(target.id)) owner = def->module;
      break;
    case TargetRef::Tag::Module:
      owner = target.id;
      break;
    default:
      break;
  }
  if (owner && *owner != current_module) {
    const auto& m = module(*owner);
    if (!m.declaration) {
      // In modular output the module is collected as a requirement of this file; otherwise an edge
      // from the current module to the owner is noted, provided a map for it was supplied.
      if (modular) {
        required_modules.insert(*owner);
      } else if (module_references != nullptr) {
        (*module_references)[current_module].insert(*owner);
      }
    } else if (m.path.empty() || m.path.front() != "__kez_builtin") {
      // A declaration module without a file of its own cannot be imported, so the search climbs to
      // the nearest file-backed ancestor. With `lib.gfx` file-backed and `lib.gfx.inner` not, a
      // definition in the inner one imports `lib.gfx`.
      std::uint32_t backed = *owner;
      while (!(module(backed).declaration && module(backed).file_backed)) {
        const auto parent = module(backed).parent;
        if (!parent) core::internal_stop("declaration import belongs to a file-backed declaration module");
        backed = *parent;
      }
      if (!declaration_aliases.contains(backed)) {
        std::string package;
        for (const auto& segment : module(backed).path) {
          if (!package.empty()) package += '.';
          package += segment;
        }
        // The alias is the text of the module's place, so that places built below that module
        // start from the very name the import defines. No ABI and no members are asked for.
        auto place = layout.modules.find(backed);
        if (place == layout.modules.end()) core::internal_stop("declaration module has a backend place");
        const std::string alias = place->second.text();
        if (!runtime_imports.contains(package)) runtime_imports.emplace(package, RuntimeImport{alias, {}, {}});
        declaration_aliases.emplace(backed, alias);
      }
    }
  }
  return layout.find_place(target);
}

// The place must be the one the layout gives for this target: the cache key holds only the target,
// so a different place passed later would be ignored.
Expr Codegen::place_expression(TargetRef target, const Place& place) {
  if (target.tag == TargetRef::Tag::Local) {
    if (const Expr* shared = layout.local_expression(target.id)) return *shared;
  }
  // The tag fills the upper 32 bits and the id the lower, so definition 1 and module 1 get
  // different keys.
  const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(target.tag)} << 32) | target.id;
  if (auto found = place_expressions.find(key); found != place_expressions.end()) return found->second;
  // A definition's place is mostly its module's table (or its owner type's)
  // and one field more, and a nested module's its parent's: the base comes
  // from this cache too, shared, so a place is built one field at a time
  // rather than name by name from its root. The tree is the same either way.
  std::optional<TargetRef> base_target;
  if (!place.fields.empty()) {
    if (target.tag == TargetRef::Tag::Def) {
      const auto& def = definition(target.id);
      base_target = def.owner ? TargetRef::def(hir::DefId{*def.owner}) : TargetRef::module(hir::ModuleId{def.module});
    } else if (target.tag == TargetRef::Tag::Module) {
      if (const auto parent = module(target.id).parent) base_target = TargetRef::module(hir::ModuleId{*parent});
    }
  }
  Expr built;
  const Place* base = base_target ? layout.find_place(*base_target) : nullptr;
  // The owner is only a guess at the base, so the place must prove to be exactly that base plus
  // its last field. If so, the recursion builds or finds `a.b` and adds `c`; otherwise the whole
  // place is built from its root.
  if (base != nullptr && place.is_field(*base, place.fields.back())) {
    built = Expr::field(place_expression(*base_target, *base), place.fields.back());
  } else {
    built = place.expression();
  }
  // The recursive call above may have inserted entries of its own, so the insertion uses the key
  // and not an earlier iterator.
  return place_expressions.emplace(key, std::move(built)).first->second;
}

// A type outside metatable_types gets its value back unwrapped. Its module is then recorded as
// built from, separately from required modules; for other types target_place_ref records the need
// and the value is wrapped in a setmetatable call.
Expr Codegen::attach_metatable(std::uint32_t type_def, Expr value) {
  if (!metatable_types.contains(type_def)) {
    // Reading the type's table would have recorded the module as required.
    const std::uint32_t owner = definition(type_def).module;
    const auto& home = module(owner);
    const bool builtin = !home.path.empty() && home.path.front() == "__kez_builtin";
    if (owner != current_module && !home.declaration && !builtin) {
      if (modular) {
        built_modules.insert(owner);
      } else if (module_builds != nullptr) {
        (*module_builds)[current_module].insert(owner);
      }
    }
    return value;
  }
  const TargetRef target = TargetRef::def(hir::DefId{type_def});
  const Place* place = target_place_ref(target);
  if (!place) core::internal_stop("type with impl has a backend place");
  return Expr::call(head_global(kHeadSetmetatable), {std::move(value), place_expression(target, *place)});
}

// Each global has one bit, so index 2 sets mask 4, and the eight-bit field limits indexes to 0
// through 7.
Expr Codegen::head_global(std::size_t which) {
  head_globals = static_cast<std::uint8_t>(head_globals | (1U << which));
  return Expr::name(kHeadGlobalNames[which]);
}

namespace {
// Out of line, so that building the message costs the lookup, which runs
// for every path and call, no saved registers.
[[noreturn, gnu::noinline, gnu::cold]] void stop_without_target(const ast::Expr& expr) {
  core::internal_stop("typed expression ExprId { file: " + std::to_string(expr.id.file) +
                      ", local: " + std::to_string(expr.id.local) + " } has no resolved target");
}
}  // namespace

// A target tagged Error counts as missing, so callers receive a usable one or do not return.
TargetRef Codegen::expression_target(const ast::Expr& expr) const {
  const TargetRef* found = facts.expr_targets.get(expr.id);
  if (found == nullptr || found->tag == TargetRef::Tag::Error) stop_without_target(expr);
  return *found;
}

// ---------------------------------------------------------------- helpers

Expr result_is_ok(Expr value) { return Expr::index(std::move(value), Expr::integer("1")); }
// A result is a Lua table with the success flag at index 1 and the payload at index 2, so failure
// is tested as `not r[1]`.
Expr result_is_err(Expr value) { return Expr::unary(lua_ir::UnaryOp::Not, result_is_ok(std::move(value))); }
Expr result_payload(Expr value) { return Expr::index(std::move(value), Expr::integer("2")); }

lua_ir::BinaryOp binop_lua(ast::BinOp op) {
  using B = lua_ir::BinaryOp;
  switch (op) {
    case ast::BinOp::Add: return B::Add;
    case ast::BinOp::Sub: return B::Sub;
    case ast::BinOp::Mul: return B::Mul;
    case ast::BinOp::Div: return B::Div;
    case ast::BinOp::Rem: return B::Mod;
    case ast::BinOp::Eq: return B::Eq;
    case ast::BinOp::Ne: return B::Ne;
    case ast::BinOp::Lt: return B::Lt;
    case ast::BinOp::Le: return B::Le;
    case ast::BinOp::Gt: return B::Gt;
    case ast::BinOp::Ge: return B::Ge;
    case ast::BinOp::And: return B::And;
    case ast::BinOp::Or: return B::Or;
    // Coalesce and In have no single Lua operator, so callers must lower them before asking here.
    case ast::BinOp::Coalesce:
      core::internal_stop("internal error: entered unreachable code: coalescing is lowered with explicit short-circuiting");
    case ast::BinOp::In:
      core::internal_stop("internal error: entered unreachable code: membership is lowered through typed container methods");
  }
  core::internal_stop("binary operator has a Lua form");
}

// Trait and method must both match a row. PartialEq and Eq share `__eq`; a method outside the
// table, such as `ne`, gives no alias.
std::optional<std::string> op_alias(std::optional<core::BuiltinTrait> trait, std::string_view method) {
  if (!trait) return std::nullopt;
  using T = core::BuiltinTrait;
  struct Row {
    T trait;
    std::string_view method;
    std::string_view metamethod;
  };
  static constexpr Row kRows[] = {
      {T::Add, "add", "__add"}, {T::Sub, "sub", "__sub"}, {T::Mul, "mul", "__mul"},
      {T::Div, "div", "__div"}, {T::Rem, "rem", "__mod"}, {T::Neg, "neg", "__unm"},
      {T::PartialEq, "eq", "__eq"}, {T::Eq, "eq", "__eq"},
  };
  for (const Row& row : kRows) {
    if (row.trait == *trait && row.method == method) return std::string(row.metamethod);
  }
  return std::nullopt;
}

std::optional<std::int64_t> kez_int_value(std::string_view text) {
  // Nearly every literal is a few plain decimal digits, and literals are
  // read again at each use: up to 18 digits cannot overflow, so they are
  // summed on the spot.
  if (!text.empty() && text.size() <= 18) {
    std::int64_t value = 0;
    bool plain = true;
    for (char c : text) {
      if (c < '0' || c > '9') {
        // Any other character, such as a digit separator, sends the whole text to the general
        // parser below.
        plain = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (plain) return value;
  }
  const auto magnitude = text::integer_magnitude(text);
  // The largest accepted value is 9223372036854775807. One more is refused here, although it is
  // valid behind a minus sign, which negated_smallest_int recognises.
  if (!magnitude || *magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// Compares text, not value: underscores are dropped, so `9_223_372_036_854_775_808` matches, while
// a leading zero or another base does not.
bool smallest_int_magnitude(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  return digits == "9223372036854775808";
}

// The minus is a separate node around the literal, so both are checked together; the literal must
// be the direct operand of the negation.
bool negated_smallest_int(const ast::Expr& expr) {
  const auto* unary = std::get_if<ast::ExprKind::Unary>(&expr.kind);
  if (unary == nullptr || unary->op != ast::UnaryOp::Neg) return false;
  const auto* literal = std::get_if<ast::ExprKind::Int>(&unary->operand->kind);
  return literal != nullptr && smallest_int_magnitude(literal->text);
}

}  // namespace kez::codegen
