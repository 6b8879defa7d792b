// Paths, struct literals, binary operators, closures and the built-in
// `Option` and `Result` constructors: the kinds that need name or member
// lookup or typing rules of their own.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "server/analysis/body_paths.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/infer_context.hpp"
#include "server/analysis/receiver.hpp"

namespace kez::analysis {

namespace {

// A literal's own type parameters are fresh for it, so a generic parameter
// of the function around it fills one as any type does: `Box { v: u }`
// with `u: U` is a `Box<U>`. Unification leaves a parameter on the found
// side open, which would leave the literal a `Box<?>` and its field `T`.
// Only the parameters the body's owner declares are bound here: an
// expected type may still carry a callee's, which its call binds later.
template <class InScope>
void bind_outer_params(const Ty& declared, const Ty& found, const InScope& in_scope, Substitution& substitution) {
  Substitution attempt = substitution;
  if (!member::bind_receiver_type(declared, found, attempt)) return;
  for (const auto& [param, ty] : attempt.bindings()) {
    if (substitution.get(param) != nullptr) continue;
    if (!ty.is(TyKind::Param) || !in_scope(ty.param_id())) return;
  }
  substitution = std::move(attempt);
}

bool is_prim(const Ty& ty, PrimitiveTy primitive) {
  return ty.is(TyKind::Primitive) && ty.primitive_kind() == primitive;
}
bool is_numeric_prim(const Ty& ty) { return ty.is(TyKind::Primitive) && is_numeric(ty.primitive_kind()); }

// The trait and method an arithmetic operator is resolved through on a
// named type; none for the other operators.
std::optional<std::pair<core::BuiltinTrait, std::string_view>> operator_trait(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return std::pair{core::BuiltinTrait::Add, std::string_view("add")};
    case BinaryOp::Sub: return std::pair{core::BuiltinTrait::Sub, std::string_view("sub")};
    case BinaryOp::Mul: return std::pair{core::BuiltinTrait::Mul, std::string_view("mul")};
    case BinaryOp::Div: return std::pair{core::BuiltinTrait::Div, std::string_view("div")};
    case BinaryOp::Rem: return std::pair{core::BuiltinTrait::Rem, std::string_view("rem")};
    default: return std::nullopt;
  }
}

std::string_view constructor_name(core::BuiltinId id) {
  switch (id) {
    case core::BuiltinId::Some: return "Some";
    case core::BuiltinId::None: return "None";
    case core::BuiltinId::Ok: return "Ok";
    case core::BuiltinId::Err: return "Err";
    default: return "";
  }
}

}  // namespace

// ---- path resolution

bool InferenceContext::is_trait_object(const Ty& ty) const {
  if (!ty.is(TyKind::Named)) return false;
  const Definition* def = def_map.definition(ty.named().def);
  return def != nullptr && def->kind == DefinitionKind::Trait;
}

const Definition* InferenceContext::resolve_definition_path(const std::vector<NameRefId>& segments,
                                                            Namespace ns) const {
  std::vector<std::string> names;
  names.reserve(segments.size());
  for (NameRefId segment : segments) {
    const auto& name = name_of(segment);
    if (!name) return nullptr;
    names.push_back(*name);
  }
  if (names.empty()) return nullptr;
  // kezc gives `self` no meaning at the head of a path: `self::f` is
  // refused there, so it names nothing here either.
  if (names.front() == "self") return nullptr;
  if (names.size() == 1) {
    // kezc reads a name an import of the module binds as the import's
    // target, before any definition of the module's own: `use m::x;`
    // beside `fn x` calls `m::x`. An import that reached nothing of the
    // program (a standard function's, or a failed one) names none here.
    const ModuleData* data = def_map.module(owner.module);
    if (data != nullptr && data->import_names.contains(names.front())) {
      const auto imported = data->imported.find(names.front());
      const auto ids = data->scope.find(names.front());
      if (imported == data->imported.end() || imported->second == 0 || ids == data->scope.end() ||
          ids->second.empty()) {
        return nullptr;
      }
      const Definition* target = def_map.definition(ids->second.back());
      return target != nullptr && in_namespace(target->kind, ns) ? target : nullptr;
    }
  }
  // The first segment of a longer path is looked up among the module's
  // imports first: `use geom::util;` hides the module `util` from
  // `util::helper()`.
  const Definition* found = resolve_body_path(def_map, owner.module, names, ns, true);
  if (found == nullptr && names.size() >= 2) {
    // A name none of the module's own kezc looks up there as a bare name:
    // the module's unit variants, then the root's own names and unit
    // variants (`shapes::Red`, `colors::Point` for the root's `Point`).
    const std::span<const std::string> prefix(names.data(), names.size() - 1);
    const Definition* holder = prefix.size() == 1
                                   ? path_head(def_map, owner.module, prefix.front(), true)
                                   : resolve_body_path(def_map, owner.module, prefix, Namespace::Module, true);
    if (holder == nullptr || !holder->target_module) return nullptr;
    const std::string& last = names.back();
    const bool variants = in_namespace(DefinitionKind::Variant, ns);
    if (variants) {
      if (const Definition* variant = def_map.unit_variant(*holder->target_module, last)) return variant;
    }
    const ModuleId root = def_map.root_module();
    if (*holder->target_module == root) return nullptr;
    if (const Definition* at_root = def_map.resolve_qualified(root, last, true);
        at_root != nullptr && in_namespace(at_root->kind, ns)) {
      return at_root;
    }
    return variants ? def_map.unit_variant(root, last) : nullptr;
  }
  if (names.size() != 1 || !in_namespace(DefinitionKind::Variant, ns)) return found;
  // A bare unit variant's name is the module's own, so it comes before the
  // root's names and the standard declarations: `None` of `enum Slot { None }`
  // is the program's, with the standard one out of reach.
  if (found != nullptr && found->module == owner.module) return found;
  if (const Definition* variant = def_map.unit_variant(owner.module, names.front())) return variant;
  if (found != nullptr || owner.module == def_map.root_module()) return found;
  return def_map.unit_variant(def_map.root_module(), names.front());
}

bool InferenceContext::path_head_defined(const std::vector<NameRefId>& segments, Namespace single) const {
  if (segments.empty()) return false;
  const auto& first = name_of(segments[0]);
  if (!first) return false;
  if (segments.size() == 1) return def_map.name_is_defined_in(owner.module, *first, single);
  return def_map.name_is_defined_in(owner.module, *first, Namespace::Module) ||
         def_map.name_is_defined_in(owner.module, *first, Namespace::Type);
}

bool InferenceContext::is_unshadowed_path(const std::vector<NameRefId>& segments) const {
  if (segments.empty()) return true;
  if (segments.size() == 1) {
    const LocalTarget& target = resolution.target(segments[0]);
    if (target.get<LocalTarget::Binding>() || target.get<LocalTarget::Ambiguous>()) return false;
  }
  if (resolve_definition_path(segments) != nullptr) return false;
  // A module's name is no shadow of the standard names kezc finds under it.
  if (standard_name_through_module(segments)) return true;
  return !path_head_defined(segments);
}

// An option is a plain Lua value with no methods, and no runtime function
// maps a result: these methods are lowered at each call, so as a value the
// path would read a table that is not there when the program runs.
void InferenceContext::refuse_inline_method_value(ExprId id, const std::vector<NameRefId>& segments) {
  if (segments.size() != 2) return;
  const auto& type_name = name_of(segments[0]);
  const auto& member = name_of(segments[1]);
  if (!type_name || !member) return;
  if (!std_method_is_inline_only(*type_name, *member) || !is_unshadowed_path(segments)) return;
  push_diagnostic(InferenceDiagnostic::MethodAsValue{*type_name + "::" + *member, id});
}

std::optional<std::string> InferenceContext::trait_of_member_path(const std::vector<NameRefId>& segments) const {
  if (segments.size() < 2) return std::nullopt;
  const std::vector<NameRefId> prefix(segments.begin(), segments.end() - 1);
  const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
  const auto& name = name_of(segments.back());
  if (owner_def == nullptr || owner_def->kind != DefinitionKind::Trait || !name) return std::nullopt;
  if (def_map.resolve_member(owner_def->id, *name) == nullptr) return std::nullopt;
  return owner_def->name;
}

bool InferenceContext::refuse_trait_member_path(ExprId id, const std::vector<NameRefId>& segments) {
  auto trait = trait_of_member_path(segments);
  if (!trait) return false;
  auto written = written_path(segments);
  if (!written) return false;
  push_diagnostic(InferenceDiagnostic::TraitMemberPath{std::move(*written), std::move(*trait),
                                                       *name_of(segments.back()), id});
  return true;
}

void InferenceContext::refuse_type_as_value(ExprId id, const std::vector<NameRefId>& segments) {
  if (segments.empty()) return;
  if (segments.size() == 1 && resolution.target(segments[0]).get<LocalTarget::Binding>()) return;
  if (const Definition* def = resolve_definition_path(segments)) {
    if (def->kind != DefinitionKind::Struct && def->kind != DefinitionKind::Enum) return;
    push_diagnostic(InferenceDiagnostic::TypeAsValue{def->name, def->kind == DefinitionKind::Enum, id});
    return;
  }
  if (segments.size() >= 2) {
    // A standard type kezc finds under a module's name, none of the
    // module's or the root's own (`shapes::Vec`).
    const auto last = standard_name_through_module(segments);
    const auto builtin = last ? core::builtin_type(*last) : std::nullopt;
    if (!builtin) return;
    const bool is_enum = *builtin == core::BuiltinId::Option || *builtin == core::BuiltinId::Result;
    push_diagnostic(InferenceDiagnostic::TypeAsValue{*last, is_enum, id});
    return;
  }
  if (!is_unshadowed_path(segments)) return;
  std::optional<std::string> written = name_of(segments[0]);
  if (!written) return;
  const auto builtin = core::builtin_type(*written);
  if (!builtin) {
    // A type only the standard declarations give (`Annotations`).
    const StdType* type = members.std != nullptr ? members.std->type_named(*written) : nullptr;
    if (type == nullptr || (type->kind != ItemKind::Struct && type->kind != ItemKind::Enum)) return;
    push_diagnostic(InferenceDiagnostic::TypeAsValue{std::move(*written), type->kind == ItemKind::Enum, id});
    return;
  }
  const bool is_enum = *builtin == core::BuiltinId::Option || *builtin == core::BuiltinId::Result;
  push_diagnostic(InferenceDiagnostic::TypeAsValue{std::move(*written), is_enum, id});
}

std::optional<std::string> InferenceContext::written_path(const std::vector<NameRefId>& segments) const {
  std::string written;
  for (NameRefId segment : segments) {
    const auto& name = name_of(segment);
    if (!name) return std::nullopt;
    if (!written.empty()) written += "::";
    written += *name;
  }
  return written;
}

std::optional<core::BuiltinId> InferenceContext::builtin_constructor_id(const std::vector<NameRefId>& segments) const {
  auto by_name = [](const std::string& name) -> std::optional<core::BuiltinId> {
    if (name == "Some") return core::BuiltinId::Some;
    if (name == "None") return core::BuiltinId::None;
    if (name == "Ok") return core::BuiltinId::Ok;
    if (name == "Err") return core::BuiltinId::Err;
    return std::nullopt;
  };
  if (segments.empty()) return std::nullopt;
  const auto& last = name_of(segments.back());
  if (!last) return std::nullopt;
  auto id = by_name(*last);
  if (!id || segments.size() == 1) return id;
  // Under a module's name that holds nothing of its own by that name.
  if (standard_name_through_module(segments)) return id;
  if (segments.size() > 2) return std::nullopt;
  const auto& first = name_of(segments[0]);
  if (!first) return std::nullopt;
  const auto owner_type = core::builtin_type(*first);
  const bool option_side = *id == core::BuiltinId::Some || *id == core::BuiltinId::None;
  if (owner_type == (option_side ? core::BuiltinId::Option : core::BuiltinId::Result)) return id;
  return std::nullopt;
}

// ---- functions where no function may stand

std::optional<std::string> InferenceContext::untyped_function_path(ExprId id, const Ty& ty) const {
  if (!ty.is(TyKind::Unknown)) return std::nullopt;
  const Expr* e = expr(id);
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.empty()) return std::nullopt;
  const auto& segments = path->segments;
  if (segments.size() == 1 && !resolution.target(segments[0]).get<LocalTarget::NotLocal>()) return std::nullopt;
  if (const Definition* def = resolve_definition_path(segments)) {
    if (def->kind != DefinitionKind::Function && def->kind != DefinitionKind::ExternFunction) return std::nullopt;
    return written_path(segments);
  }
  if (segments.size() != 1 || standard_function(segments) == nullptr) return std::nullopt;
  return name_of(segments[0]);
}

bool InferenceContext::refuse_function_operand(ExprId id, const Ty& ty) {
  auto function = untyped_function_path(id, ty);
  if (!function) return false;
  refuse(id, "`" + *function + "` is a function and cannot be an operand");
  return true;
}

bool InferenceContext::refuse_non_local_place(ExprId target) {
  const Expr* e = expr(target);
  // Parentheses keep a place a place, to kezc as to Lua.
  while (e != nullptr) {
    const auto* paren = e->get<Expr::Paren>();
    if (paren == nullptr) break;
    e = expr(paren->inner);
  }
  if (e == nullptr || e->get<Expr::Missing>() != nullptr || e->get<Expr::Field>() != nullptr ||
      e->get<Expr::Index>() != nullptr) {
    return false;
  }
  const auto* path = e->get<Expr::Path>();
  if (path == nullptr) {
    // A call, a literal, a block...: nothing there holds a value to store into.
    refuse(target, "cannot assign to this expression: only a variable, a field or an index can be assigned");
    return true;
  }
  if (path->segments.empty()) return false;
  const auto& segments = path->segments;
  if (segments.size() == 1 && !resolution.target(segments[0]).get<LocalTarget::NotLocal>()) return false;
  // What the path names, when it names anything: a name that reaches
  // nothing is reported as such.
  bool names_something = resolve_definition_path(segments) != nullptr;
  if (!names_something && segments.size() == 1 && !path_head_defined(segments)) {
    const auto& name = name_of(segments[0]);
    names_something = name && (standard_function(segments) != nullptr || builtin_constructor_id(segments).has_value());
  }
  if (!names_something) return false;
  refuse(target, "cannot assign to this expression: only a variable, a field or an index can be assigned");
  return true;
}

void InferenceContext::check_if_value(ExprId value) {
  const Expr* e = without_parens(expr(value));
  if (e != nullptr && (e->get<Expr::If>() != nullptr || e->get<Expr::Match>() != nullptr ||
                       e->get<Expr::Block>() != nullptr)) {
    used_branching_values.push_back(value);
  }
  const auto* branch = e != nullptr ? e->get<Expr::If>() : nullptr;
  if (branch == nullptr || branch->else_branch || branch->then_branch.value >= expr_types.size()) return;
  // A block that gives no value is a statement, whatever is done with it;
  // one whose value is unknown is left alone.
  const Ty& then = expr_types[branch->then_branch.value];
  if (then == Ty::unit() || then.is(TyKind::Never) || then.is(TyKind::Unknown)) return;
  refuse(value, "`if` without `else` has no value when its condition fails; add an `else` branch");
}

// ---- paths

Ty InferenceContext::adopt_candidate(const MemberResolution& found, const Ty* expected, NameRefId name) {
  Ty ty = found.ty;
  if (expected != nullptr) {
    Substitution substitution = found.substitution;
    if (unify_inner(ty, *expected, substitution) != UnifyOutcome::Mismatch) ty = substitution.instantiate(ty);
  }
  set_member(name, found);
  return ty;
}

Ty InferenceContext::infer_path(const std::vector<NameRefId>& segments, const Ty* expected) {
  if (segments.empty()) return Ty::unknown();
  auto of_definition = [&](const Definition& def) -> Ty {
    switch (def.kind) {
      case DefinitionKind::Function:
      case DefinitionKind::ExternFunction: {
        auto callable = members.callables.find(def.id);
        return callable != members.callables.end() ? Ty::function(callable->second.ty) : Ty::unknown();
      }
      case DefinitionKind::Struct:
      case DefinitionKind::Enum: {
        auto type = members.type_template(def.id);
        return type ? Substitution().instantiate(*type) : Ty::unknown();
      }
      case DefinitionKind::Variant: {
        // A variant an import names (`use Color::Green as Go;`) is what the
        // path through its enum gives: `Go("x")` is a unit variant called.
        const auto type = def.owner ? members.type_template(*def.owner) : std::nullopt;
        const auto found = type ? members.resolve_associated(*type, def.name) : std::nullopt;
        if (!found) return Ty::unknown();
        Ty ty = found->ty;
        if (expected != nullptr) {
          Substitution substitution = found->substitution;
          if (unify_inner(ty, *expected, substitution) != UnifyOutcome::Mismatch) ty = substitution.instantiate(ty);
        }
        return ty;
      }
      default:
        return Ty::unknown();
    }
  };

  if (segments.size() == 1) {
    const LocalTarget& target = resolution.target(segments[0]);
    if (const auto* local = target.get<LocalTarget::Binding>()) {
      return local->owner == body.owner ? binding_type(local->binding) : Ty::unknown();
    }
    if (const auto* alternatives = target.get<LocalTarget::Ambiguous>()) {
      return alternatives->last ? binding_type(*alternatives->last) : Ty::unknown();
    }
    if (const Definition* def = resolve_definition_path(segments)) {
      // A bare unit variant is its enum's member as `Token::Foo` is, and
      // is recorded as one, so that what follows the variant (a rename)
      // reaches it here too. One an import names is the import's.
      const ModuleData* data = def_map.module(owner.module);
      if (def->kind == DefinitionKind::Variant && def->owner &&
          (data == nullptr || !data->import_names.contains(def->name))) {
        const auto type = members.type_template(*def->owner);
        if (auto found = type ? members.resolve_associated(*type, def->name) : std::nullopt) {
          return adopt_candidate(*found, expected, segments[0]);
        }
      }
      return of_definition(*def);
    }
    if (const StdFunction* function = standard_function(segments)) {
      // A function type has no variadic tail: `format` as such a value
      // would refuse the arguments its calls take (`show("{}", 1)`).
      return function->variadic ? Ty::unknown() : Ty::function(function->callable());
    }
    return Ty::unknown();
  }

  if (const Definition* def = resolve_definition_path(segments)) return of_definition(*def);
  if (const StdFunction* function = standard_function(segments)) {
    return function->variadic ? Ty::unknown() : Ty::function(function->callable());
  }

  const std::vector<NameRefId> prefix(segments.begin(), segments.end() - 1);
  const NameRefId last = segments.back();
  if (const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type)) {
    const bool is_type = owner_def->kind == DefinitionKind::Struct || owner_def->kind == DefinitionKind::Enum;
    const auto type = is_type ? members.type_template(owner_def->id) : std::nullopt;
    const auto& name = name_of(last);
    if (!type || !name) return Ty::unknown();
    auto found = members.resolve_associated(*type, *name);
    return found ? adopt_candidate(*found, expected, last) : Ty::unknown();
  }

  if (segments.size() != 2) return Ty::unknown();
  const auto& type_name = name_of(segments[0]);
  const auto& member_name = name_of(last);
  if (!type_name || !member_name) return Ty::unknown();
  auto found = resolve_standard_member(*type_name, *member_name, expected);
  return found ? adopt_candidate(*found, expected, last) : Ty::unknown();
}

// ---- struct literals

std::optional<Ty> InferenceContext::struct_of_path(const std::vector<NameRefId>& path) const {
  if (const Definition* def = resolve_definition_path(path, Namespace::Type)) {
    return def->kind == DefinitionKind::Struct ? members.type_template(def->id) : std::nullopt;
  }
  // kezc looks for a name the program leaves free among the standard
  // declarations last, as it does for a written type.
  if (path.size() != 1 || members.std == nullptr) return std::nullopt;
  const auto& name = name_of(path.front());
  if (!name || path_head_defined(path, Namespace::Type)) return std::nullopt;
  const StdType* type = members.std->type_named(*name);
  if (type == nullptr || type->kind != ItemKind::Struct || !type->def) return std::nullopt;
  return Ty::named(NamedTy::make(*type->def, type->name, std::vector<Ty>(type->generics.size(), Ty::unknown())));
}

Ty InferenceContext::infer_struct_literal(ExprId id, const std::vector<NameRefId>& path,
                                          const std::vector<FieldInit>& fields, const Ty* expected) {
  std::optional<Ty> literal = struct_of_path(path);
  std::optional<DefId> variant;
  if (!literal && path.size() >= 2 && name_of(path.back())) {
    const std::vector<NameRefId> prefix(path.begin(), path.end() - 1);
    const Definition* enum_def = resolve_definition_path(prefix, Namespace::Type);
    const auto type = enum_def && enum_def->kind == DefinitionKind::Enum ? members.type_template(enum_def->id)
                                                                          : std::nullopt;
    if (type) {
      auto found = members.resolve_associated(*type, *name_of(path.back()));
      // Only a variant declared with named fields is built by them: a
      // tuple or unit variant's table would have none of its payload.
      if (found && found->kind == MemberKind::Variant && found->origin.def() &&
          !members.variant_fields.contains(*found->origin.def())) {
        refuse(id, "variant `" + enum_def->name + "::" + *name_of(path.back()) + "` is not a struct variant");
        found.reset();
      }
      if (found && found->kind == MemberKind::Variant && found->origin.def() && found->ty.is(TyKind::Named)) {
        literal = found->ty;
        variant = *found->origin.def();
        set_member(path.back(), std::move(*found));
      }
    }
  }

  bool diverges = false;
  if (!literal) {
    for (const FieldInit& field : fields) diverges = infer_expr(field.value).is(TyKind::Never) || diverges;
    // The standard variants carry no named fields: `Some { v: 1 }` would
    // build a table no `match` reads as an option.
    const auto written = written_path(path);
    auto names_nothing_built = [&] {
      refuse(id, "struct literal `" + *written + "` does not name a struct or an enum variant");
    };
    // A member of one of the program's types named by its path: a method
    // or an associated function builds no table with fields.
    auto names_program_member = [&] {
      if (path.size() < 2 || !name_of(path.back())) return false;
      const std::vector<NameRefId> prefix(path.begin(), path.end() - 1);
      const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
      const auto type = owner_def != nullptr ? members.type_template(owner_def->id) : std::nullopt;
      if (!type) return false;
      const std::string& member = *name_of(path.back());
      // A variant is judged as one above.
      const auto associated = members.resolve_associated(*type, member);
      if (associated) return associated->kind != MemberKind::Variant;
      return members.resolve_method(*type, member).has_value();
    };
    auto renames_standard_type = [&](const std::string& name) {
      const ModuleData* data = def_map.module(owner.module);
      if (data == nullptr) return false;
      const auto import = data->import_names.find(name);
      return import != data->import_names.end() && import->second.size() == 1 &&
             def_map.resolve_path(owner.module, import->second, ResolveMode::Outward) == nullptr &&
             core::builtin_type(import->second.front()).has_value();
    };
    if (const Definition* named = resolve_definition_path(path, Namespace::Type);
        written && named != nullptr && named->kind == DefinitionKind::Trait) {
      names_nothing_built();
    } else if (written && names_program_member()) {
      names_nothing_built();
    } else if (const auto standard = standard_name_through_module(path);
               written && standard && !builtin_constructor_id(path) &&
               (standard_function(path) != nullptr || core::builtin_type(*standard))) {
      // What kezc finds under a module's name among the standard
      // declarations builds no table either (`colors::print { }`).
      names_nothing_built();
    } else if (written && is_unshadowed_path(path) && !path_head_defined(path, Namespace::Type)) {
      const auto& first = name_of(path.front());
      const auto& last = name_of(path.back());
      if (builtin_constructor_id(path)) {
        // Refused below, as a variant.
      } else if (path.size() == 2 && first && last &&
                 (resolve_standard_member(*first, *last, nullptr) || receiver_method_at(path))) {
        names_nothing_built();
      } else if (path.size() == 1 && first && members.std != nullptr && members.std->function_named(*first)) {
        // A standard function builds no table either.
        names_nothing_built();
      } else if (path.size() == 1 && first && (core::builtin_type(*first) || renames_standard_type(*first))) {
        // A standard type is a struct only to carry its methods: its values
        // are Lua's own tables and strings, which a literal does not build,
        // under any name an import gives the type.
        names_nothing_built();
      }
    }
    if (is_unshadowed_path(path) &&
        (!path_head_defined(path, Namespace::Type) || standard_name_through_module(path))) {
      if (const auto constructor = builtin_constructor_id(path)) {
        const char* label = *constructor == core::BuiltinId::Some   ? "Option::Some"
                            : *constructor == core::BuiltinId::None ? "Option::None"
                            : *constructor == core::BuiltinId::Ok   ? "Result::Ok"
                                                                    : "Result::Err";
        refuse(id, "variant `" + std::string(label) + "` is not a struct variant");
      }
    }
    return diverges ? Ty::never() : Ty::unknown();
  }

  auto lookup = [&](const Ty& on, const std::string& name) -> std::optional<MemberResolution> {
    if (variant) return members.resolve_variant_field(*variant, on, name);
    return members.resolve_field(on, name);
  };

  const auto in_scope = [this](GenericParamId param) { return is_caller_generic(param); };
  const TraitFacts traits = trait_facts();
  Substitution substitution;
  if (expected != nullptr) {
    Substitution attempt;
    if (unify_inner(*literal, *expected, attempt) != UnifyOutcome::Mismatch) substitution = std::move(attempt);
    bind_outer_params(*literal, *expected, in_scope, substitution);
  }
  const std::size_t literal_findings = diagnostics.size();
  std::vector<bool> found_fields(fields.size(), false);
  std::vector<std::string> unknown;  // named fields the type lacks
  // Fields typed while their declared type still named a parameter that
  // no value had bound.
  std::vector<bool> typed_open(fields.size(), false);
  std::vector<bool> refused(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldInit& field = fields[i];
    const auto& name = name_of(field.name);
    std::optional<MemberResolution> found;
    if (name) found = lookup(substitution.apply(*literal), *name);
    if (!found) {
      if (name) unknown.push_back(*name);
      diverges = infer_expr(field.value).is(TyKind::Never) || diverges;
      continue;
    }
    found_fields[i] = true;
    typed_open[i] = !found->ty.is_concrete();
    const Ty value = infer_expr(field.value, &found->ty);
    check_if_value(field.value);
    diverges = value.is(TyKind::Never) || diverges;
    Substitution attempt = substitution;
    if (unify_inner(found->ty, value, attempt) != UnifyOutcome::Mismatch) {
      substitution = std::move(attempt);
      // `Pair { a: 1, b: 2.5 }` is a pair of floats, as a call's arguments
      // widen what they bind; an open part bound from the place the
      // literal goes to (`Option<?>`) is filled from the value.
      refine_generic_bindings(found->ty, value, substitution, &traits);
    }
    bind_outer_params(found->ty, value, in_scope, substitution);
    // kezc refuses a float only in a field declared as an integer, not in
    // one whose integer comes from the literal's type arguments.
    const auto declared = lookup(*literal, *name);
    if (declared) refine_generic_bindings(declared->ty, value, substitution, &traits);
    word_branch_findings(field.value, found->ty, MismatchContext::Field);
    const std::size_t before = diagnostics.size();
    if (declared && declared->ty.narrows_to_integer(value)) {
      report_stored_mismatch(field.value, found->ty, value, MismatchContext::Field);
    } else {
      report_expr_mismatch(field.value, found->ty, value, MismatchContext::Field);
    }
    name_place_findings(before, field.value, MismatchContext::Field, "`" + *name + "`");
    refused[i] = diagnostics.size() != before;
  }
  if (expected != nullptr) {
    // kezc types a generic literal by its fields alone and holds that type
    // to the place: a field only the place's type arguments refuse makes
    // the whole literal the misfit, worded by the place.
    std::vector<std::size_t> misfits;
    for (std::size_t d = literal_findings; d < diagnostics.size(); ++d) {
      const auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[d].kind);
      if (mismatch == nullptr || mismatch->context.kind != MismatchContext::Field) continue;
      if (std::ranges::any_of(fields, [&](const FieldInit& field) { return field.value == mismatch->expr; })) {
        misfits.push_back(d);
      }
    }
    Substitution own;
    bool agree = !misfits.empty();
    for (std::size_t i = 0; agree && i < fields.size(); ++i) {
      if (!found_fields[i] || fields[i].value.value >= expr_types.size()) continue;
      const auto declared = lookup(*literal, *name_of(fields[i].name));
      if (declared && unify_inner(declared->ty, expr_types[fields[i].value.value], own) == UnifyOutcome::Mismatch) {
        agree = false;
      }
    }
    const Ty whole = own.apply_with_changed(*literal, true).value_or(*literal);
    if (agree && whole.is_concrete() && expected->is_concrete() && !expected->is_compatible_with(whole)) {
      erase_findings(misfits);
      push_diagnostic(InferenceDiagnostic::ExprMismatch{id, MismatchContext{MismatchContext::Branch}, *expected, whole});
    }
  }

  Ty ty = substitution.instantiate(*literal);
  // kezc refuses a literal that names a field its type lacks, or leaves one
  // out: reading that would give nil where the type promises a value.
  std::string owner_words;
  if (variant) {
    const Definition* variant_def = def_map.definition(*variant);
    const Definition* enum_def = variant_def != nullptr && variant_def->owner ? def_map.definition(*variant_def->owner)
                                                                              : nullptr;
    if (variant_def != nullptr && enum_def != nullptr) {
      owner_words = "variant `" + enum_def->name + "::" + variant_def->name + "`";
    }
  } else if (const Definition* named = literal->is(TyKind::Named) ? def_map.definition(literal->named().def) : nullptr) {
    owner_words = "struct `" + named->name + "`";
  }
  for (std::string& name : unknown) {
    push_diagnostic(InferenceDiagnostic::UnknownField{std::move(name), ty, id, owner_words});
  }
  std::vector<std::string> declared;
  if (variant) {
    if (const auto own = members.variant_fields.find(*variant); own != members.variant_fields.end()) {
      for (const FieldTemplate& field : own->second) declared.push_back(field.name);
    }
  } else {
    for (const MemberCandidate& field : members.field_candidates(*literal)) declared.push_back(field.name);
  }
  for (const std::string& wanted : declared) {
    const bool given = std::ranges::any_of(fields, [&](const FieldInit& field) {
      const auto& name = name_of(field.name);
      return name && *name == wanted;
    });
    if (!given) push_diagnostic(InferenceDiagnostic::MissingField{wanted, ty, id, owner_words});
  }

  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!found_fields[i]) continue;
    auto final_member = lookup(ty, *name_of(fields[i].name));
    if (!final_member) continue;
    // The other fields may have fixed what this one's type left open; its
    // branches and elements are held to the type they fixed, as kezc does.
    if (typed_open[i] && final_member->ty.is_concrete()) {
      recheck_branches(fields[i].value, final_member->ty);
      word_branch_findings(fields[i].value, final_member->ty, MismatchContext::Field);
      name_place_findings(diagnostics.size(), fields[i].value, MismatchContext::Field,
                          "`" + *name_of(fields[i].name) + "`");
      // The type its first branch fixed holds the later ones too.
      if (!refused[i]) {
        const std::size_t before = diagnostics.size();
        report_narrowing_branches(fields[i].value, final_member->ty, MismatchContext::Field, 0);
        name_place_findings(before, fields[i].value, MismatchContext::Field, "`" + *name_of(fields[i].name) + "`");
      }
    }
    // A list of integers for a field that holds floats, once the other
    // fields fixed its type, keeps its integers.
    const ExprId value = fields[i].value;
    if (!refused[i] && value.value < expr_types.size() &&
        keeps_integers_inside(final_member->ty, expr_types[value.value], value, true)) {
      push_diagnostic(InferenceDiagnostic::ExprMismatch{value, MismatchContext{MismatchContext::Field},
                                                        final_member->ty, expr_types[value.value]});
      name_place_findings(diagnostics.size() - 1, value, MismatchContext::Field,
                          "`" + *name_of(fields[i].name) + "`");
    }
    set_member(fields[i].name, std::move(*final_member));
  }
  return diverges ? Ty::never() : ty;
}

void InferenceContext::recheck_branches(ExprId value, const Ty& place) {
  const Expr* e = expr(value);
  if (e == nullptr || value.value >= expr_types.size()) return;
  note_held_branches(value, place);
  DepthGuard guard(depth_);
  if (guard.too_deep()) return;
  const Ty found = expr_types[value.value];
  if (const auto* k = e->get<Expr::Paren>()) return recheck_branches(k->inner, place);
  if (const auto* k = e->get<Expr::Block>()) {
    if (k->tail) recheck_branches(*k->tail, place);
    return;
  }
  if (const auto* k = e->get<Expr::If>(); k && k->else_branch && found.is(TyKind::Unknown)) {
    recheck_branches(k->then_branch, place);
    recheck_branches(*k->else_branch, place);
    return;
  }
  if (const auto* k = e->get<Expr::Match>(); k && found.is(TyKind::Unknown)) {
    for (const MatchArm& arm : k->arms) recheck_branches(arm.body, place);
    return;
  }
  if (const auto* k = e->get<Expr::Array>(); k && place.is(TyKind::Vec)) {
    for (ExprId element : k->elements) recheck_branches(element, place.inner());
    return;
  }
  if (const auto* k = e->get<Expr::Table>(); k && place.is(TyKind::HashMap)) {
    for (const auto& [key, entry] : k->entries) {
      recheck_branches(key, place.inner());
      recheck_branches(entry, place.second());
    }
    return;
  }
  report_expr_mismatch(value, place, found, MismatchContext::Branch);
}

// ---- binary operators

bool InferenceContext::orders_its_values(const Ty& ty) const {
  if (!is_rigid_param(ty)) return false;
  const auto bounds = members.builtin_bounds.find(ty.param_id());
  if (bounds == members.builtin_bounds.end()) return false;
  return std::ranges::any_of(bounds->second, [](core::BuiltinTrait trait) {
    return trait == core::BuiltinTrait::PartialOrd || trait == core::BuiltinTrait::Ord;
  });
}

Ty InferenceContext::infer_binary(ExprId id, BinaryOp op, ExprId lhs_id, ExprId rhs_id) {
  const std::size_t reported = diagnostics.size();
  const Ty lhs = infer_expr(lhs_id);
  const Ty rhs = infer_expr(rhs_id);
  check_if_value(lhs_id);
  check_if_value(rhs_id);
  if (lhs.is(TyKind::Never) || rhs.is(TyKind::Never)) {
    refuse_leaving_operands(id, op, lhs_id, lhs, rhs_id, rhs);
    return Ty::never();
  }
  // A function with no typed value (`print`) is still no number, string or
  // flag: as an operand it failed in Lua. Equality compares it as a value.
  if (op != BinaryOp::Eq && op != BinaryOp::Ne) {
    const bool left = refuse_function_operand(lhs_id, lhs);
    if (refuse_function_operand(rhs_id, rhs) || left) return Ty::unknown();
  }
  if (operator_trait(op)) {
    const bool left = refuse_unreadable_element(lhs_id, lhs);
    if (refuse_unreadable_element(rhs_id, rhs) || left) return Ty::unknown();
  }
  if (diagnostics.size() == reported) refuse_undecided_operand(op, lhs_id, lhs, rhs_id, rhs);
  if (diagnostics.size() == reported) hold_branching_operands(op, lhs_id, lhs, rhs_id, rhs);
  auto report = [&] { push_diagnostic(InferenceDiagnostic::InvalidBinary{lhs, rhs, id, op}); };

  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Rem: {
      if (op == BinaryOp::Add && is_prim(lhs, PrimitiveTy::String) && is_prim(rhs, PrimitiveTy::String)) {
        return Ty::string();
      }
      const auto [trait, method] = *operator_trait(op);
      if (lhs.is(TyKind::Named)) {
        auto found = members.resolve_builtin_trait_method(lhs, trait, method);
        if (found && found->ty.is_callable()) {
          const CallableTy& callable = found->ty.callable();
          // kezc takes any right operand for a trait object, as for a
          // parameter: what it holds is known only when the program runs.
          // A value of another kind is refused however open it is inside
          // (`Some(x)` for a `Vec2`).
          const bool rejects = !callable.params.empty() && !is_open(callable.params[0]) && !is_open(rhs) &&
                               !callable.params[0].is_compatible_with(rhs);
          if (!rejects) return callable.ret;
          refuse(id,
                 "right operand of `" + std::string(binary_op_text(op)) + "` must be `" +
                     callable.params[0].to_string() + "`, found `" + rhs.to_string() + "`",
                 core::DiagnosticCode::TypeInvalidBinary);
          return Ty::unknown();
        }
        // kezc's words: the type has no impl of the operator's trait, or an
        // impl without the method. A trait object has neither.
        if (is_trait_object(lhs)) {
          report();
          return Ty::unknown();
        }
        std::string words = "type `" + lhs.to_string() + "` does not implement operator trait `" +
                            std::string(core::builtin_trait_name(trait)) + "`";
        if (members.implements_builtin_trait(lhs, trait)) words += ": its impl has no method `" + std::string(method) + "`";
        refuse(id, std::move(words), core::DiagnosticCode::TypeInvalidBinary);
        return Ty::unknown();
      }
      if (lhs.is(TyKind::Param)) {
        if (!members.implements_builtin_trait(lhs, trait)) {
          refuse(id,
                 "type `" + lhs.to_string() + "` does not implement operator trait `" +
                     std::string(core::builtin_trait_name(trait)) + "`",
                 core::DiagnosticCode::TypeInvalidBinary);
        } else if (is_rigid_param(lhs) && !(rhs == lhs) && !rhs.is(TyKind::Unknown)) {
          // The bound gives the operator between two values of the
          // parameter: a caller's struct answers it with its own method,
          // which takes its own type, so `x / 2` fails once T is one.
          refuse(id,
                 "right operand of `" + std::string(binary_op_text(op)) + "` must be `" + lhs.to_string() + "`, found `" +
                     rhs.to_string() + "`",
                 core::DiagnosticCode::TypeInvalidBinary);
        } else if (is_rigid_param(lhs)) {
          // Two values of the parameter give a third: whatever type the
          // caller picks, its operator method returns that type.
          return lhs;
        }
        return Ty::unknown();
      }
      // A value of the body's own parameter may be of any type with the
      // operator, and its method takes only its own type: `1 + x` fails
      // once T is a struct.
      if (rhs.is(TyKind::Named) || (is_rigid_param(rhs) && !lhs.is(TyKind::Unknown))) {
        report();
        return Ty::unknown();
      }
      if (is_numeric_prim(lhs) && is_numeric_prim(rhs)) return lhs.join(rhs);
      // A container is never an operand, whatever it holds: `[] - 1` is
      // refused while its element type is still open.
      const auto container = [](const Ty& ty) {
        return ty.is(TyKind::Vec) || ty.is(TyKind::HashMap) || ty.is(TyKind::Option) || ty.is(TyKind::Result) ||
               ty.is(TyKind::Iterator) || ty.is(TyKind::Tuple);
      };
      if (container(lhs) || container(rhs) || is_incompatible_arithmetic(lhs, rhs, op)) report();
      return Ty::unknown();
    }
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      // Compared, a function reaches no place that could fix its type.
      mark_placeless(lhs_id);
      mark_placeless(rhs_id);
      // Only an operand whose own kind is open may be anything: `x == []`
      // compares a number with a list whatever the list holds.
      if (!is_open(lhs) && !is_open(rhs) && !lhs.is_compatible_with(rhs)) report();
      return Ty::boolean();
    }
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: {
      const bool ordered = (is_numeric_prim(lhs) && is_numeric_prim(rhs)) ||
                           (is_prim(lhs, PrimitiveTy::String) && is_prim(rhs, PrimitiveTy::String)) ||
                           (orders_its_values(lhs) && rhs == lhs);
      // A function is never ordered, whatever of its type is still open.
      const bool function = lhs.is_callable() || rhs.is_callable();
      // Nor is the body's own parameter without an order bound: a caller
      // may give a struct, which Lua cannot order.
      const bool rigid = (is_rigid_param(lhs) || is_rigid_param(rhs)) && !lhs.is(TyKind::Unknown) &&
                         !rhs.is(TyKind::Unknown);
      // Nor is a value whose own kind is known, however open inside:
      // `x > None` compares a number with an option.
      const auto kind_known = [&](const Ty& ty) {
        return !ty.is(TyKind::Unknown) && !ty.is(TyKind::Never) && (!ty.is(TyKind::Param) || is_rigid_param(ty));
      };
      if (!ordered && ((kind_known(lhs) && kind_known(rhs)) || function || rigid)) report();
      return Ty::boolean();
    }
    case BinaryOp::And:
    case BinaryOp::Or:
      expect_bool(lhs_id, lhs, "operand of `&&`/`||`");
      expect_bool(rhs_id, rhs, "operand of `&&`/`||`");
      return Ty::boolean();
    case BinaryOp::Coalesce:
      if (lhs.is(TyKind::Option)) {
        // The payload and the default make one type, at every depth (a
        // bare `None`'s open payload is the default's); then each must fit
        // it as if it were written there.
        const Ty& payload = lhs.inner();
        auto refuse_sides = [&] {
          refuse(id, "right operand of `??` must be `" + payload.to_string() + "`, found `" + rhs.to_string() + "`");
        };
        const std::optional<Ty> joined = join_sides(payload, rhs);
        if (!joined) {
          refuse_sides();
          return Ty::unknown();
        }
        // The payload is no expression of its own: at the top its number is
        // made a float with the whole value; below it only a literal option
        // (`Some([1])`) is built with floats.
        const bool left_fits =
            is_open(*joined) || is_open(payload) ||
            ((joined->is_compatible_with(payload) || trait_object_holds(*joined, payload)) &&
             !joined->narrows_to_integer(payload) &&
             (!widens_below_top(*joined, payload) || !keeps_integers_inside(Ty::option(*joined), lhs, lhs_id, true)));
        if (!left_fits || !fits_joined(*joined, rhs, rhs_id)) refuse_sides();
        return *joined;
      }
      if (lhs.is(TyKind::Unknown)) return rhs;
      refuse(id, "left operand of `??` must be `Option`, found `" + lhs.to_string() + "`",
             core::DiagnosticCode::TypeInvalidBinary);
      return Ty::unknown();
    case BinaryOp::In: {
      std::optional<Ty> element;
      if (is_prim(rhs, PrimitiveTy::String)) {
        element = Ty::string();
      } else if (rhs.is(TyKind::Vec) || rhs.is(TyKind::Iterator) || rhs.is(TyKind::HashMap)) {
        element = rhs.inner();
      } else if (!rhs.is(TyKind::Unknown)) {
        refuse(id, "right operand of `in` is not searchable: `" + rhs.to_string() + "`",
               core::DiagnosticCode::TypeInvalidBinary);
      }
      if (rhs.is(TyKind::HashMap)) check_map_key(lhs_id, lhs);
      if (element) {
        const std::size_t before = diagnostics.size();
        report_expr_mismatch(lhs_id, *element, lhs, MismatchContext::Argument, 0);
        reword_mismatches(before, lhs_id, "`in` expects `" + element->to_string() + "`, found `" + lhs.to_string() + "`");
      }
      return Ty::boolean();
    }
    case BinaryOp::Missing:
      return Ty::unknown();
  }
  return Ty::unknown();
}

std::optional<Ty> InferenceContext::leaving_value_type(ExprId id) {
  const Expr* e = expr(id);
  if (e == nullptr || id.value >= expr_types.size() || !expr_types[id.value].is(TyKind::Never)) return std::nullopt;
  DepthGuard guard(depth_);
  if (guard.too_deep()) return std::nullopt;
  const auto never = [&](ExprId part) { return part.value < expr_types.size() && expr_types[part.value].is(TyKind::Never); };
  // kezc joins branch types with `!` giving way to the other; a branch
  // block that leaves without a value is `!` there, not `()`.
  const auto branch = [&](ExprId body) -> std::optional<Ty> {
    const Expr* b = expr(body);
    if (const auto* block = b != nullptr ? b->get<Expr::Block>() : nullptr; block && !block->tail) {
      return never(body) ? std::optional<Ty>(Ty::never()) : std::nullopt;
    }
    return leaving_value_type(body);
  };
  const auto join = [](const std::optional<Ty>& a, const std::optional<Ty>& b) -> std::optional<Ty> {
    if (!a || !b) return std::nullopt;
    return a->is(TyKind::Never) ? b : a;
  };
  if (const auto* k = e->get<Expr::Paren>()) return leaving_value_type(k->inner);
  if (const auto* k = e->get<Expr::Block>()) return k->tail ? leaving_value_type(*k->tail) : std::optional<Ty>(Ty::unit());
  // A call gives `!` by its declared type only when nothing it reads left first.
  if (const auto* k = e->get<Expr::Call>()) {
    if (never(k->callee) || std::ranges::any_of(k->args, never)) return std::nullopt;
    return Ty::never();
  }
  if (const auto* k = e->get<Expr::If>()) {
    if (!k->else_branch) return std::nullopt;
    return join(branch(k->then_branch), branch(*k->else_branch));
  }
  if (const auto* k = e->get<Expr::Match>()) {
    if (k->arms.empty() || never(k->scrutinee)) return std::nullopt;
    std::optional<Ty> joined = Ty::never();
    for (const MatchArm& arm : k->arms) joined = join(joined, branch(arm.body));
    return joined;
  }
  return std::nullopt;
}

bool InferenceContext::refuse_leaving_operands(ExprId id, BinaryOp op, ExprId lhs_id, const Ty& lhs, ExprId rhs_id,
                                               const Ty& rhs) {
  const std::size_t reported = diagnostics.size();
  // Each side as kezc types it; an operand that leaves in a way kezc
  // types otherwise keeps this silent.
  std::optional<Ty> left = lhs.is(TyKind::Never) ? leaving_value_type(lhs_id) : std::optional<Ty>(lhs);
  std::optional<Ty> right = rhs.is(TyKind::Never) ? leaving_value_type(rhs_id) : std::optional<Ty>(rhs);
  if (!left || !right) return false;
  const bool left_leaves = lhs.is(TyKind::Never);
  const bool right_leaves = rhs.is(TyKind::Never);
  // An open side may be anything when the program runs; kezc asks nothing
  // of it, nor of a type parameter beside a value that leaves.
  const auto open = [&](const Ty& ty) { return ty.is(TyKind::Unknown) || ty.is(TyKind::Param); };
  const auto invalid = [&] { push_diagnostic(InferenceDiagnostic::InvalidBinary{*left, *right, id, op}); };
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Rem:
      if (left_leaves) {
        if (!open(*right)) invalid();
      } else if (!open(*left) && !(left->is(TyKind::Named) && !is_trait_object(*left))) {
        // A user type's operator method may take a value that never comes.
        invalid();
      }
      break;
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      if (!open(*left) && !open(*right)) invalid();
      break;
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      // `!` compares with anything; a block's `()` only with what it fits.
      const auto unit_beside = [&](const Ty& unit, const Ty& other) {
        return unit == Ty::unit() && !open(other) && !is_trait_object(other) && !other.is(TyKind::Never) &&
               !other.is_compatible_with(unit);
      };
      if ((left_leaves && unit_beside(*left, *right)) || (right_leaves && unit_beside(*right, *left))) invalid();
      break;
    }
    case BinaryOp::And:
    case BinaryOp::Or:
      expect_bool(lhs_id, lhs, "operand of `&&`/`||`");
      expect_bool(rhs_id, rhs, "operand of `&&`/`||`");
      break;
    case BinaryOp::Coalesce:
      if (left_leaves) {
        refuse(id, "left operand of `??` must be `Option`, found `" + left->to_string() + "`",
               core::DiagnosticCode::TypeInvalidBinary);
      }
      break;
    case BinaryOp::In:
      if (right_leaves) {
        refuse(id, "right operand of `in` is not searchable: `" + right->to_string() + "`",
               core::DiagnosticCode::TypeInvalidBinary);
      }
      break;
    case BinaryOp::Missing:
      break;
  }
  return diagnostics.size() != reported;
}

void InferenceContext::hold_branching_operands(BinaryOp op, ExprId lhs_id, const Ty& lhs, ExprId rhs_id,
                                               const Ty& rhs) {
  // What the operator needs of an operand, given the other one: Lua's
  // arithmetic and ordering meet a branch's value as it is, and `&&` and
  // `||` would hand a non-boolean on.
  auto needed = [&](const Ty& other) -> std::optional<Ty> {
    switch (op) {
      case BinaryOp::Add:
      case BinaryOp::Sub:
      case BinaryOp::Mul:
      case BinaryOp::Div:
      case BinaryOp::Rem:
      case BinaryOp::Lt:
      case BinaryOp::Le:
      case BinaryOp::Gt:
      case BinaryOp::Ge:
        if (is_numeric_prim(other) || is_prim(other, PrimitiveTy::String)) return other;
        return std::nullopt;
      case BinaryOp::And:
      case BinaryOp::Or: return Ty::boolean();
      default: return std::nullopt;
    }
  };
  auto hold = [&](ExprId operand, const Ty& ty, const Ty& other, std::string_view side) {
    if (!ty.is(TyKind::Unknown)) return;
    const std::optional<Ty> place = needed(other);
    if (!place) return;
    hold_branches(operand, *place, [&](const Ty& found) {
      return std::string(side) + " operand of `" + std::string(binary_op_text(op)) + "` must be `" +
             place->to_string() + "`, found `" + found.to_string() + "`";
    });
  };
  hold(lhs_id, lhs, rhs, "left");
  hold(rhs_id, rhs, lhs, "right");
}

// ---- closures

void InferenceContext::report_closure_return(ExprId expr, const Ty& expected, const Ty& found) {
  ClosureReturnSite* site = closure_return_sites.empty() ? nullptr : &closure_return_sites.back();
  const bool written = site != nullptr && site->written;
  if (written && site->refused) return;
  const ExprId at = written ? site->closure : expr;
  const std::size_t before = diagnostics.size();
  if (expected.is_compatible_with(found) && expected.narrows_to_integer(found)) {
    push_diagnostic(
        InferenceDiagnostic::ExprMismatch{at, MismatchContext{MismatchContext::ClosureReturn, 0}, expected, found});
  } else {
    report_expr_mismatch(at, expected, found, MismatchContext::ClosureReturn);
  }
  if (written && diagnostics.size() != before) site->refused = true;
}

Ty InferenceContext::infer_closure(ExprId id, const std::vector<BindingId>& params,
                                   const std::optional<TypeRef>& ret_type, ExprId body_id, const Ty* expected) {
  // A closure kezc types alone takes nothing from the method it is given to.
  const auto lone = lone_closures.find(id);
  const bool alone = lone != lone_closures.end();
  const CallableTy* expected_callable =
      !alone && expected != nullptr && expected->is_callable() ? &expected->callable() : nullptr;
  // A closure bound by `let` becomes a Lua function of its own; any other
  // may be inlined into a loop, where a `break` in it is the loop's. Its
  // parameters are typed by its later calls, not by the place it is
  // stored in.
  const bool own_function = let_closure == id;
  let_closure.reset();
  std::optional<std::vector<Ty>> called_with = std::exchange(let_closure_params, std::nullopt);
  if (!own_function) called_with.reset();
  const std::vector<Ty>* expected_params = called_with                    ? &*called_with
                                           : expected_callable != nullptr ? &expected_callable->params
                                                                          : nullptr;

  std::vector<Ty> param_types;
  param_types.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Binding* param = binding(params[i]);
    Ty ty = param != nullptr ? lower_type(param->type_ref) : Ty::unknown();
    // A written `_` is kezc's hole: the type stays open whatever the place.
    const bool hole = param != nullptr && param->type_ref && param->type_ref->syntax &&
                      param->type_ref->syntax->text == "_";
    if (ty.is(TyKind::Unknown) && !hole && expected_params != nullptr && i < expected_params->size()) {
      ty = (*expected_params)[i];
    }
    set_binding(params[i], ty);
    param_types.push_back(std::move(ty));
  }
  if (called_with) refuse_unknown_closure_params(params, param_types);
  if (!own_function && (!closure_is_placed(id) || (alone && lone->second == LoneClosure::Escapes))) {
    // Typed alone, as kezc types it here: no place gives a parameter a type.
    refuse_unknown_closure_params(params, std::vector<Ty>(params.size(), Ty::unknown()));
    refuse(id,
           "a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
           "`let` and called; pass a named `fn` instead");
  } else if (alone) {
    refuse_unknown_closure_params(params, param_types);
  }

  // A closure bound by `let` gives what its body gives, as kezc types it:
  // the type written for the local judges the closure whole, so
  // `|x: i64| x / 2` for an `fn(f64) -> f64` is an `fn(i64) -> i64` there.
  std::optional<Ty> declared;
  if (Ty written = lower_type(ret_type); !written.is(TyKind::Unknown)) {
    declared = std::move(written);
  } else if (expected_callable != nullptr && !own_function) {
    declared = expected_callable->ret;
  }

  Ty saved = std::move(return_type);
  return_type = declared.value_or(Ty::unknown());
  // Only a written return type holds `?` to account: one taken from the
  // context may be looser than what the closure is built as.
  Ty saved_try_target = std::exchange(try_target, lower_type(ret_type));
  return_stack.push_back(Ty::never());
  closure_return_sites.push_back(ClosureReturnSite{id, !lower_type(ret_type).is(TyKind::Unknown)});
  if (ret_type) {
    closure_try_sites.emplace_back();
  } else {
    closure_try_sites.emplace_back(std::in_place);
  }
  const std::uint32_t saved_depth = std::exchange(loop_exit_depth, own_function ? 0 : loop_exit_depth + 1);
  // kezc types a closure's body without the result its place wants unless
  // the closure writes it: branches that disagree among themselves are
  // refused as such, where they disagree, before any place judges them.
  const bool branching_value = !ret_type && [&] {
    const Expr* value = expr(body_id);
    for (std::uint32_t steps = 0; value != nullptr && steps <= body.exprs.size(); ++steps) {
      if (const auto* block = value->get<Expr::Block>()) {
        value = block->tail ? expr(*block->tail) : nullptr;
      } else if (const auto* paren = value->get<Expr::Paren>()) {
        value = expr(paren->inner);
      } else {
        return value->get<Expr::If>() != nullptr || value->get<Expr::Match>() != nullptr;
      }
    }
    return false;
  }();
  const Ty body_ty = infer_expr(body_id, branching_value ? std::optional<Ty>() : declared);
  loop_exit_depth = saved_depth;
  Ty returns = std::move(return_stack.back());
  return_stack.pop_back();
  const std::optional<std::vector<std::pair<ExprId, Ty>>> try_sites = std::move(closure_try_sites.back());
  closure_try_sites.pop_back();
  return_type = std::move(saved);
  try_target = std::move(saved_try_target);

  // Without a written type the body's value is the closure's result, which
  // its caller uses: branches that disagree there would hand the caller a
  // value of either type.
  if (!ret_type && !body_ty.is(TyKind::Never)) {
    const Expr* body_expr = expr(body_id);
    const auto* block = body_expr != nullptr ? body_expr->get<Expr::Block>() : nullptr;
    if (block == nullptr) {
      check_if_value(body_id);
    } else if (block->tail) {
      check_if_value(*block->tail);
    }
  }
  if (declared && !declared->is(TyKind::Unknown)) {
    if (!body_ty.is(TyKind::Never) && !(branching_value && body_ty.is(TyKind::Unknown))) {
      word_branch_findings(body_id, *declared, MismatchContext::ClosureReturn);
      report_closure_return(body_id, *declared, body_ty);
    }
    closure_return_sites.pop_back();
  } else {
    closure_return_sites.pop_back();
    // The body's value, when it has one, must agree with the returns too.
    const Expr* body_expr = expr(body_id);
    const auto* block = body_expr != nullptr ? body_expr->get<Expr::Block>() : nullptr;
    if (block == nullptr || block->tail) {
      report_expr_mismatch(body_id, returns, body_ty, MismatchContext::ClosureValues);
    }
  }
  // A `?` leaves the closure with a `None` or an error of its own: what
  // the closure gives must be of that kind, or its caller would take the
  // error for a value.
  if (try_sites) {
    const Ty given = returns.join(body_ty);
    for (const auto& [site, operand] : *try_sites) check_try_leaving(site, operand, given, true);
  }
  Ty ret = declared && !declared->is(TyKind::Unknown) ? *declared : returns.join(body_ty);
  Ty ty = Ty::closure(CallableTy::make(std::move(param_types), std::move(ret)));
  set_expr(id, ty);
  return ty;
}

// ---- the built-in constructors

std::pair<std::vector<Ty>, Ty> InferenceContext::infer_result_constructor(bool is_ok, ExprId arg,
                                                                          const Ty* expected, bool branch_value) {
  std::optional<Ty> ok_side;
  std::optional<Ty> err_side;
  if (expected != nullptr && expected->is(TyKind::Result)) {
    ok_side = expected->inner();
    err_side = expected->second();
  }
  const std::optional<Ty>& side = is_ok ? ok_side : err_side;
  const Ty arg_ty = infer_expr(arg, side);
  check_if_value(arg);
  // A branch's `Ok` or `Err` is held to the place with its branch.
  if (side && !branch_value) {
    report_expr_mismatch(arg, *side, arg_ty, MismatchContext::Argument, 0);
  } else if (side) {
    settle_function_value(*side, arg);
  }
  Ty payload = prefer_expected_if_unknown(arg_ty, side);
  Ty result = is_ok ? Ty::result(payload, err_side.value_or(Ty::unknown()))
                    : Ty::result(ok_side.value_or(Ty::unknown()), payload);
  return {{std::move(payload)}, std::move(result)};
}

void InferenceContext::record_builtin_associated(const std::vector<NameRefId>& path, core::BuiltinId id,
                                                 const Ty& constructed) {
  if (path.empty()) return;
  auto found = members.resolve_associated(constructed, constructor_name(id));
  if (found) set_member(path.back(), std::move(*found));
}

}  // namespace kez::analysis
