#include "server/ide/rename.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/lex/grammar.hpp"
#include "common/lex/lex.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/scope.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/type_lowering.hpp"
#include "server/ide/definitions.hpp"
#include "server/ide/reference_index.hpp"
#include "server/ide/references.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {

namespace {

// A trait's method and the methods that implement it carry one name: a
// rename of any of them that left the others would leave implementations
// that no longer implement their trait. The declarations of the whole
// family, the definition itself among them; just the definition when it is
// no trait's method.
std::vector<analysis::Definition> method_family(const analysis::Definition& method, const ProjectQueryData& data) {
  std::vector<analysis::Definition> family{method};
  if (method.kind != analysis::DefinitionKind::Method || !method.owner || !data.member_index) return family;
  const analysis::DefMap& map = *data.def_map;
  const analysis::Definition* owner = map.definition(*method.owner);
  if (owner == nullptr) return family;
  std::optional<analysis::DefId> trait;
  if (owner->kind == analysis::DefinitionKind::Trait) {
    trait = owner->id;
  } else {
    for (const analysis::ImplementationData& impl : data.member_index->implementations) {
      if (impl.def == owner->id) trait = impl.trait_id;
    }
  }
  if (!trait) return family;
  family.clear();
  if (const analysis::Definition* declared = map.resolve_member(*trait, method.name)) family.push_back(*declared);
  for (const analysis::ImplementationData& impl : data.member_index->implementations) {
    if (impl.trait_id != trait) continue;
    for (const analysis::DefId entry : impl.entries) {
      const analysis::Definition* candidate = map.definition(entry);
      if (candidate != nullptr && candidate->name == method.name) family.push_back(*candidate);
    }
  }
  if (family.empty()) family.push_back(method);
  return family;
}

// The methods the compiled program reaches through an operator of a type
// that implements the operator's built-in trait: Lua calls them from the
// type's metatable, by these names. `to_string` and `clone` of a
// `ToString` or `Clone` impl are looked up by name on a type parameter's
// value, which the rename cannot follow.
struct OperatorMethodName {
  core::BuiltinTrait trait;
  std::string_view method;
};
constexpr OperatorMethodName kOperatorMethods[] = {
    {core::BuiltinTrait::Add, "add"}, {core::BuiltinTrait::Sub, "sub"},       {core::BuiltinTrait::Mul, "mul"},
    {core::BuiltinTrait::Div, "div"}, {core::BuiltinTrait::Rem, "rem"},       {core::BuiltinTrait::Neg, "neg"},
    {core::BuiltinTrait::Eq, "eq"},   {core::BuiltinTrait::PartialEq, "eq"},
    {core::BuiltinTrait::ToString, "to_string"}, {core::BuiltinTrait::Clone, "clone"},
};

// Whether the definition is the method an operator calls: `add` of an
// `impl Add for M` is what `a + b` runs, and renaming it would leave every
// such operator without its method. A trait of the program's own that
// happens to be called `Add` is no operator's.
bool is_operator_method(const analysis::Definition& definition, const ProjectQueryData& data) {
  if (definition.kind != analysis::DefinitionKind::Method || !definition.owner || !data.member_index) return false;
  for (const analysis::ImplementationData& impl : data.member_index->implementations) {
    if (impl.def != *definition.owner || !impl.builtin) continue;
    for (const OperatorMethodName& entry : kOperatorMethods) {
      if (entry.trait == *impl.builtin && entry.method == definition.name) return true;
    }
  }
  return false;
}

// Whether the definition's name stands in a text that edits can change. A
// module of its own file is named by the file's path: its declaration is
// an empty range at the start of a file, where the new name would be
// written in front of the file's first item, and renaming it would mean
// moving files.
bool written_name(const analysis::Definition& definition) {
  return definition.name_range.range.end > definition.name_range.range.start;
}

// Whether the definition is also known by its name outside the source,
// where no edit can follow it. An extern function is bound to the Lua
// global of its own name: renamed, it would name another global, or none,
// and the program would stop at load. An annotation is named by its
// qualified name in the run-time registry, which a program searches by
// text (`Annotations::find("Route")`, or a name it builds or reads), and in
// the build's metadata (`kezc metadata --annotation`): renamed, those
// searches would silently find nothing.
bool named_outside_the_source(const analysis::Definition& definition) {
  return definition.kind == analysis::DefinitionKind::Annotation;
}

// Whether Lua code calls or reads the definition by its name. kezc
// compiles a declaration file to nothing: its functions, methods and
// fields are the Lua file's, which keeps their names whatever the sources
// say, so a rename would build and then fail in Lua (`attempt to call a
// nil value`). An extern function is the Lua global of its name. A
// declaration in a read-only file is refused as such.
std::optional<RenameError> kept_by_lua(const analysis::Vfs& vfs, const std::vector<analysis::Definition>& family) {
  using analysis::DefinitionKind;
  for (const analysis::Definition& definition : family) {
    if (vfs.is_file_read_only(definition.name_range.file)) continue;
    if (definition.kind == DefinitionKind::ExternFunction) {
      return RenameError{RenameError::KeptByLua{definition.name, false}};
    }
    const bool lua_name = definition.kind == DefinitionKind::Function || definition.kind == DefinitionKind::Method ||
                          definition.kind == DefinitionKind::Field;
    if (definition.declaration && lua_name) return RenameError{RenameError::KeptByLua{definition.name, true}};
  }
  return std::nullopt;
}

// In type syntax `Self` is the type of the impl around it and `_` a type to
// infer: a struct, enum or trait so named could no longer be written as a
// type (`dyn Self` is no trait object, and `_::A` no path), though
// functions, fields and variants may carry these names.
bool type_cannot_take(const analysis::Definition& definition, std::string_view new_name) {
  using analysis::DefinitionKind;
  return (new_name == "Self" || new_name == "_") &&
         (definition.kind == DefinitionKind::Struct || definition.kind == DefinitionKind::Enum ||
          definition.kind == DefinitionKind::Trait || definition.kind == DefinitionKind::Type);
}

// The identifier token that spans exactly `range` in `file`.
std::optional<syntax::SyntaxToken> name_token(const analysis::BaseDb& db, FileId file, core::TextRange range) {
  const auto parsed = db.parse(file);
  if (!parsed || range.end > parsed->root.text_range().end) return std::nullopt;
  std::optional<syntax::SyntaxToken> token = parsed->root.token_at_offset(range.start).right_biased();
  if (!token || token->kind() != syntax::SyntaxKind::Ident || token->text_range() != range) return std::nullopt;
  return token;
}

// kezc reads a pattern that is one name alone (a match arm's, an `if
// let`'s, one inside another pattern) as a new binding when the name
// starts with `_` or a lower-case letter, and as a path, a unit variant,
// otherwise. A field written in shorthand in a pattern binds its name, and
// a rename of that local writes it out as such a pattern.
bool lone_pattern_name(const syntax::SyntaxToken& token) {
  const syntax::SyntaxNode pattern = token.parent();
  if (pattern.kind() != syntax::SyntaxKind::Pattern) return false;
  const std::optional<syntax::SyntaxToken> first = pattern.first_token();
  if (!first || first->text_range() != token.text_range()) return false;
  const std::optional<syntax::SyntaxToken> next = next_significant(token);
  return !next || (next->kind() != syntax::SyntaxKind::ColonColon && next->kind() != syntax::SyntaxKind::LParen &&
                   next->kind() != syntax::SyntaxKind::LBrace);
}

// Why a rename would turn a pattern's name from a binding into a path or
// back: a local bound by a pattern must keep a name that binds, and a
// definition a pattern names alone a name that does not.
bool pattern_would_change(const analysis::BaseDb& db, const std::vector<ReferenceResult>& found, bool renames_local,
                          std::string_view old_name, std::string_view new_name) {
  const bool binds = lex::starts_lowercase(new_name) && new_name != "_";
  for (const ReferenceResult& reference : found) {
    // A name written through an import's alias keeps the alias.
    const std::optional<syntax::SyntaxToken> token = name_token(db, reference.file, reference.range);
    if (!token || token->text() != old_name) continue;
    if (renames_local) {
      if (reference.kind == ReferenceKind::Declaration && token->parent().kind() == syntax::SyntaxKind::Pattern &&
          !binds) {
        return true;
      }
    } else if (reference.kind != ReferenceKind::Declaration && lone_pattern_name(*token) &&
               lex::starts_lowercase(new_name)) {
      return true;
    }
  }
  return false;
}

// Whether the binding's name is one its scope cannot tie to one binding:
// the alternatives of a match arm each bind it. Renaming one of them would
// leave the others binding the old name, which the compiler refuses, and
// the arm's uses, which stand for all of them, would keep it as well.
bool ambiguous_binding(const analysis::BaseDb& db, analysis::DefId owner, analysis::BindingId binding,
                       const std::string& name) {
  const auto resolution = db.local_resolution(owner);
  if (!resolution || !resolution->scopes) return false;
  const analysis::BodyScopes& scopes = *resolution->scopes;
  if (binding.value >= scopes.binding_scopes.size() || !scopes.binding_scopes[binding.value]) return false;
  const analysis::ScopeId scope = *scopes.binding_scopes[binding.value];
  if (scope.value >= scopes.scopes.size()) return false;
  const std::vector<std::string>& ambiguous = scopes.scopes[scope.value].ambiguous_names;
  return std::find(ambiguous.begin(), ambiguous.end(), name) != ambiguous.end();
}

RenameError name_conflict(std::string_view name, const analysis::SourceRange& at) {
  return RenameError{RenameError::NameConflict{std::string(name), core::TextRange(at.start, at.end), at.file}};
}

RenameError name_conflict(std::string_view name, const analysis::Definition& other) {
  return RenameError{
      RenameError::NameConflict{std::string(name), other.name_range.range, other.name_range.file}};
}

// Whether `outer` is `scope` or a scope it lies in.
bool within(const analysis::BodyScopes& scopes, analysis::ScopeId scope, analysis::ScopeId outer) {
  std::optional<analysis::ScopeId> at = scope;
  // Bounded by the table's size, so a malformed parent chain cannot loop.
  for (std::size_t steps = 0; at && steps <= scopes.scopes.size(); ++steps) {
    if (*at == outer) return true;
    const analysis::ScopeData* data = scopes.scope(*at);
    at = data != nullptr ? data->parent : std::nullopt;
  }
  return false;
}

// The nearest binding named `name`, other than `self`, that code in
// `scope` sees, looking outward.
std::optional<analysis::BindingId> binding_in_sight(const analysis::Body& body, const analysis::BodyScopes& scopes,
                                                    analysis::ScopeId scope, std::string_view name,
                                                    std::optional<analysis::BindingId> self) {
  std::optional<analysis::ScopeId> at = scope;
  for (std::size_t steps = 0; at && steps <= scopes.scopes.size(); ++steps) {
    const analysis::ScopeData* data = scopes.scope(*at);
    if (data == nullptr) break;
    for (const analysis::BindingId binding : data->bindings) {
      if (binding != self && binding.value < body.bindings.size() && body.binding(binding).name == name) {
        return binding;
      }
    }
    at = data->parent;
  }
  return std::nullopt;
}

// Why a local cannot take `new_name`: another local of that name is in
// sight where the local is declared or used (an inner one would take over
// the uses, an outer one would be hidden from code that may need it), or a
// name spelled `new_name` where the local is in scope would come to mean
// the local (a function call, an outer local's use).
std::optional<RenameError> local_conflict(const Semantics& semantics, analysis::DefId owner,
                                          analysis::BindingId binding, std::string_view new_name) {
  const auto data = semantics.current_local_data(owner, binding);
  if (!data || !data->scopes || !data->resolution) return std::nullopt;
  const analysis::Body& body = *data->body;
  const analysis::BodyScopes& scopes = *data->scopes;
  const analysis::BodySourceMap& source_map = *data->source_map;
  const std::optional<analysis::ScopeId> home = scopes.binding_scope(binding);
  if (!home) return std::nullopt;
  const auto is_self = [&](const analysis::LocalTarget& target) {
    const auto* local = target.get<analysis::LocalTarget::Binding>();
    return local != nullptr && local->owner == owner && local->binding == binding;
  };

  std::vector<analysis::ScopeId> sights{*home};
  for (const analysis::PathUse& use : scopes.uses) {
    if (is_self(data->resolution->target(use.name_ref))) sights.push_back(use.scope);
  }
  for (const analysis::ScopeId sight : sights) {
    if (const auto other = binding_in_sight(body, scopes, sight, new_name, binding);
        other && other->value < source_map.binding_ranges.size()) {
      return name_conflict(new_name, source_map.binding_range(*other));
    }
  }

  for (const analysis::PathUse& use : scopes.uses) {
    if (use.name_ref.value >= body.name_refs.size() || body.name_ref(use.name_ref).name != new_name) continue;
    if (!within(scopes, use.scope, *home) || use.name_ref.value >= source_map.name_ref_ranges.size()) continue;
    // A binding declared inside the local's reach keeps its own uses.
    if (const auto* local = data->resolution->target(use.name_ref).get<analysis::LocalTarget::Binding>();
        local != nullptr && local->owner == owner) {
      const std::optional<analysis::ScopeId> its = scopes.binding_scope(local->binding);
      if (its && *its != *home && within(scopes, *its, *home)) continue;
    }
    return name_conflict(new_name, source_map.name_ref_range(use.name_ref));
  }
  return std::nullopt;
}

// The candidates called `name` that `ty` offers after `.` and after `::`.
std::vector<analysis::MemberCandidate> members_named(const analysis::MemberIndex& members, const analysis::Ty& ty,
                                                     std::string_view name) {
  std::vector<analysis::MemberCandidate> out;
  for (auto candidates : {members.instance_candidates(ty), members.associated_candidates(ty)}) {
    for (analysis::MemberCandidate& candidate : candidates) {
      if (candidate.name == name) out.push_back(std::move(candidate));
    }
  }
  return out;
}

bool in_family(const std::vector<analysis::Definition>& family, analysis::DefId id) {
  return std::any_of(family.begin(), family.end(), [&](const analysis::Definition& d) { return d.id == id; });
}

// The first definition or import called `name` in the scope of `module`
// that is not one of those being renamed.
const analysis::Definition* other_in_scope(const analysis::DefMap& map, analysis::ModuleId module,
                                           std::string_view name, const std::vector<analysis::Definition>& family) {
  const analysis::ModuleData* data = map.module(module);
  if (data == nullptr) return nullptr;
  const auto names = data->scope.find(name);
  if (names == data->scope.end()) return nullptr;
  for (const analysis::DefId id : names->second) {
    const analysis::Definition* other = map.definition(id);
    if (other != nullptr && !in_family(family, id)) return other;
  }
  return nullptr;
}

// Why definitions cannot take `new_name` together (a trait's method and
// its implementations are renamed as one): a definition of the same module
// or an import there already has it, a sibling field, variant or member of
// the same owner does, or the type a member belongs to offers another
// member of that name; uses of either would no longer tell them apart.
std::optional<RenameError> definition_conflict(const ProjectQueryData& data,
                                               const std::vector<analysis::Definition>& family,
                                               std::string_view new_name) {
  const analysis::DefMap& map = *data.def_map;
  const auto in_family = [&](analysis::DefId id) { return ide::in_family(family, id); };
  const auto other_member = [&](const analysis::Ty& ty) -> std::optional<RenameError> {
    if (!data.member_index) return std::nullopt;
    for (const analysis::MemberCandidate& candidate : members_named(*data.member_index, ty, new_name)) {
      const analysis::DefId* def = candidate.resolution.origin.def();
      if (def != nullptr && in_family(*def)) continue;
      const analysis::Definition* other = def != nullptr ? map.definition(*def) : nullptr;
      return other != nullptr ? name_conflict(new_name, *other) : name_conflict(new_name, family.front());
    }
    return std::nullopt;
  };

  // The compiler names an enum's variants beside the module's top-level
  // items, so a variant and an item (or two variants of different enums)
  // of one module cannot share a name.
  const auto top_level_taken = [&](analysis::ModuleId id) -> std::optional<RenameError> {
    if (const analysis::Definition* other = other_in_scope(map, id, new_name, family)) {
      return name_conflict(new_name, *other);
    }
    for (const analysis::Definition& other : map.definitions()) {
      if (other.kind == analysis::DefinitionKind::Variant && other.module == id && other.name == new_name &&
          !in_family(other.id)) {
        return name_conflict(new_name, other);
      }
    }
    return std::nullopt;
  };

  for (const analysis::Definition& definition : family) {
    if (!definition.owner) {
      if (definition.kind == analysis::DefinitionKind::Chunk || definition.kind == analysis::DefinitionKind::Impl) {
        continue;
      }
      if (auto conflict = top_level_taken(definition.module)) return conflict;
      continue;
    }
    if (definition.kind == analysis::DefinitionKind::Variant) {
      if (auto conflict = top_level_taken(definition.module)) return conflict;
    }
    if (const analysis::Definition* sibling = map.resolve_member(*definition.owner, new_name);
        sibling != nullptr && !in_family(sibling->id)) {
      return name_conflict(new_name, *sibling);
    }
    if (!data.member_index) continue;
    std::optional<analysis::Ty> owner_type;
    if (definition.kind == analysis::DefinitionKind::Method) {
      owner_type = data.member_index->declaring_type(definition.id);
    } else if (const analysis::Definition* owner = map.definition(*definition.owner);
               owner != nullptr &&
               (owner->kind == analysis::DefinitionKind::Struct || owner->kind == analysis::DefinitionKind::Enum)) {
      owner_type = data.member_index->type_template(owner->id);
    }
    if (owner_type) {
      if (auto conflict = other_member(*owner_type)) return conflict;
    }
  }
  return std::nullopt;
}

// A use of a definition by its bare name where a local of the new name is
// in sight would come to name the local.
std::optional<RenameError> local_in_sight_of_use(const analysis::BaseDb& db, const analysis::DefMap& map,
                                                 const std::vector<ReferenceResult>& found,
                                                 std::string_view new_name) {
  for (const ReferenceResult& reference : found) {
    if (reference.kind == ReferenceKind::Declaration) continue;
    const analysis::Definition* owner = innermost_body_owner(map, reference.file, reference.range.start);
    if (owner == nullptr) continue;
    const auto body = db.body_with_source_map(owner->id);
    const auto resolution = db.local_resolution(owner->id);
    if (!body || !body->body || !body->source_map || !resolution || !resolution->scopes) continue;
    const analysis::BodySourceMap& source_map = *body->source_map;
    for (const analysis::PathUse& use : resolution->scopes->uses) {
      if (use.name_ref.value >= source_map.name_ref_ranges.size()) continue;
      const analysis::SourceRange at = source_map.name_ref_range(use.name_ref);
      if (at.file != reference.file || at.start != reference.range.start || at.end != reference.range.end) continue;
      const auto other = binding_in_sight(*body->body, *resolution->scopes, use.scope, new_name, std::nullopt);
      if (other && other->value < source_map.binding_ranges.size()) {
        return name_conflict(new_name, source_map.binding_range(*other));
      }
    }
  }
  return std::nullopt;
}

// How a name written in a module reaches a definition: an import that
// binds it there under its own name, a bare name looked up from the module
// outwards, or a later segment of a path (or an import's alias, or a name
// after `.`), which names the module or owner the path has reached and no
// scope can capture.
enum class NameSiteKind : std::uint8_t { Import, Bare, Qualified };
struct NameSite {
  NameSiteKind kind;
  analysis::ModuleId module;
};

std::optional<NameSite> name_site(const analysis::BaseDb& db, const analysis::DefMap& map, FileId file,
                                  core::TextRange range, std::string_view name) {
  const std::optional<analysis::ModuleId> file_module = map.module_for_file(file);
  const auto parsed = db.parse(file);
  if (!file_module || !parsed || range.end > parsed->root.text_range().end) return std::nullopt;
  const std::optional<syntax::SyntaxToken> token = parsed->root.token_at_offset(range.start).right_biased();
  if (!token || token->kind() != syntax::SyntaxKind::Ident || token->text_range() != range || token->text() != name) {
    return std::nullopt;
  }
  const analysis::ModuleId module = module_at_position(map, *file_module, file, range.start);
  if (token->parent().kind() == syntax::SyntaxKind::UseDecl) {
    const std::optional<syntax::SyntaxToken> next = next_significant(*token);
    const bool binds = !next || (next->kind() != syntax::SyntaxKind::ColonColon && next->kind() != syntax::SyntaxKind::KwAs);
    return NameSite{binds ? NameSiteKind::Import : NameSiteKind::Qualified, module};
  }
  const std::optional<syntax::SyntaxToken> previous = previous_significant(*token);
  const bool qualified =
      previous && (previous->kind() == syntax::SyntaxKind::ColonColon || previous->kind() == syntax::SyntaxKind::Dot);
  return NameSite{qualified ? NameSiteKind::Qualified : NameSiteKind::Bare, module};
}

// The modules a bare name is looked up in from `module`, nearest first: the
// module, then the root, as kezc looks.
std::vector<analysis::ModuleId> lookup_chain(const analysis::DefMap& map, analysis::ModuleId module) {
  std::vector<analysis::ModuleId> chain{module};
  if (module != map.root_module()) chain.push_back(map.root_module());
  return chain;
}

// Why definitions renamed in one module cannot take `new_name` where other
// modules use them or already use that name: after the rename the new name
// is bound in the defining module (for a top-level item) and in every
// module that imports the item under its own name. There it must not meet
// another definition or import of that name; a bare use of the item that
// reaches it outwards must not pass a module that has the new name first;
// and a bare use of another definition of the new name, reached outwards,
// must not pass a module that now binds the renamed item first.
std::optional<RenameError> cross_module_conflict(const Analysis& analysis, const ProjectQueryData& data,
                                                 const std::vector<analysis::Definition>& family,
                                                 const std::vector<ReferenceResult>& found,
                                                 analysis::ProjectId project, std::string_view old_name,
                                                 std::string_view new_name) {
  const analysis::BaseDb& db = analysis.db();
  const analysis::DefMap& map = *data.def_map;
  const auto in_family = [&](analysis::DefId id) { return ide::in_family(family, id); };
  const auto other_in = [&](analysis::ModuleId module) { return other_in_scope(map, module, new_name, family); };

  // Only top-level items and the variants an import can bring in are
  // named by module scopes; a field or method is reached through its owner.
  const bool scoped = std::any_of(family.begin(), family.end(), [](const analysis::Definition& d) {
    return !d.owner || d.kind == analysis::DefinitionKind::Variant;
  });
  if (!scoped) return std::nullopt;
  std::set<analysis::ModuleId> binders;
  for (const analysis::Definition& definition : family) {
    if (!definition.owner) binders.insert(definition.module);
  }
  std::vector<NameSite> bare_uses;
  for (const ReferenceResult& reference : found) {
    if (reference.kind == ReferenceKind::Declaration) continue;
    const auto site = name_site(db, map, reference.file, reference.range, old_name);
    if (!site) continue;
    if (site->kind == NameSiteKind::Import) {
      if (const analysis::Definition* other = other_in(site->module)) return name_conflict(new_name, *other);
      binders.insert(site->module);
    } else if (site->kind == NameSiteKind::Bare) {
      bare_uses.push_back(*site);
    }
  }

  for (const NameSite& use : bare_uses) {
    for (const analysis::ModuleId module : lookup_chain(map, use.module)) {
      if (binders.contains(module)) break;
      if (const analysis::Definition* other = other_in(module)) return name_conflict(new_name, *other);
    }
  }

  for (const analysis::Definition& other : map.definitions()) {
    if (other.name != new_name || in_family(other.id) || !written_name(other)) continue;
    if (other.owner && other.kind != analysis::DefinitionKind::Variant) continue;
    const ProjectPosition at{other.name_range.file, other.name_range.range.start, project};
    for (const ReferenceResult& reference : references(analysis, at, false)) {
      const auto site = name_site(db, map, reference.file, reference.range, new_name);
      if (!site || site->kind != NameSiteKind::Bare) continue;
      for (const analysis::ModuleId module : lookup_chain(map, site->module)) {
        if (other_in(module) != nullptr) break;
        if (binders.contains(module)) {
          return name_conflict(
              new_name, analysis::SourceRange{reference.range.start, reference.range.end, reference.file});
        }
      }
    }
  }
  return std::nullopt;
}

// The type names kezc knows by their spelling alone where no definition of
// that name is in sight: its scalars, `Box`, and `List` for Vec in an
// annotation's parameters.
bool spelled_type(std::string_view name) {
  return analysis::primitive_named(name) || name == "Box" || name == "List";
}

// Whether a bare name, found in no module of the program, reaches something
// of the language's own: a type, function or enum variant of the standard
// library, a built-in type or trait, or a type known by its spelling.
bool reaches_standard_item(const analysis::StdLibraryIndex* library, std::string_view name) {
  if (core::builtin_type(name) || core::builtin_trait(name)) return true;
  if (spelled_type(name)) return true;
  if (library == nullptr) return false;
  if (library->type_named(name) != nullptr || library->function_named(name) != nullptr) return true;
  return std::any_of(library->members().begin(), library->members().end(), [&](const analysis::StdMember& member) {
    return member.kind == analysis::StdMemberKind::Variant && member.name == name;
  });
}

// Whether `token` is the name a declaration gives (a function, type, field,
// variant, parameter or generic parameter), not a use of a name.
bool declares_name(const syntax::SyntaxToken& token) {
  using syntax::SyntaxKind;
  const syntax::SyntaxNode parent = token.parent();
  switch (parent.kind()) {
    case SyntaxKind::FnDecl:
    case SyntaxKind::StructDecl:
    case SyntaxKind::EnumDecl:
    case SyntaxKind::TraitDecl:
    case SyntaxKind::AnnotationDecl:
    case SyntaxKind::EnumVariant:
    case SyntaxKind::FieldDecl:
    case SyntaxKind::ParamDecl:
    case SyntaxKind::GenericParam:
    case SyntaxKind::TraitMethodSig:
    case SyntaxKind::ExternFnDecl:
      break;
    default:
      return false;
  }
  // The declared name is the node's first identifier; an annotation's
  // follows the word `annotation`, itself an identifier. Bounds and types
  // written after it are uses.
  std::size_t skip = parent.kind() == SyntaxKind::AnnotationDecl ? 1 : 0;
  for (const syntax::SyntaxElement& element : parent.children_with_tokens()) {
    const std::optional<syntax::SyntaxToken> child = element.as_token();
    if (!child || child->kind() != SyntaxKind::Ident) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    return child->text_range() == token.text_range();
  }
  return false;
}

// Why top-level items (or variants) cannot take a name that reaches the
// language's own item of that name: kezc looks a bare name up in its
// module, then in the root, and only then among the standard declarations
// and built-in names, so a definition of the name hides them. Wherever the
// renamed items would be found first (their modules, modules importing
// them under their name, and for the root every module), a bare use of the
// new name that now means the standard item would come to mean the renamed
// one, or kezc would refuse it: `print(...)` calling a struct, `Vec<i64>`
// naming it, `Some(x)` calling a function. Without such a use the rename
// changes nothing and is taken.
std::optional<RenameError> standard_name_conflict(const Analysis& analysis, const ProjectQueryData& data,
                                                  const std::vector<analysis::Definition>& family,
                                                  const std::vector<ReferenceResult>& found,
                                                  std::string_view old_name, std::string_view new_name) {
  const analysis::BaseDb& db = analysis.db();
  if (!reaches_standard_item(db.standard_library().get(), new_name)) return std::nullopt;
  const analysis::DefMap& map = *data.def_map;
  // A variant is named beside its module's items: a unit variant is found
  // by its bare name, ahead of the standard one.
  std::set<analysis::ModuleId> binders;
  for (const analysis::Definition& definition : family) {
    if (!definition.owner || definition.kind == analysis::DefinitionKind::Variant) binders.insert(definition.module);
  }
  if (binders.empty()) return std::nullopt;
  // The standard declarations are a module of their own, whose bare names
  // kezc also looks up in the root before the built-in ones: the scalar
  // types their signatures name (`fn get(self, index: i64)`) would become
  // a root item of that name.
  for (const analysis::ModuleData& module : map.modules()) {
    if (!module.parent && binders.contains(module.id) && spelled_type(new_name)) {
      return name_conflict(new_name, family.front());
    }
  }
  for (const ReferenceResult& reference : found) {
    if (reference.kind == ReferenceKind::Declaration) continue;
    const auto site = name_site(db, map, reference.file, reference.range, old_name);
    if (site && site->kind == NameSiteKind::Import) binders.insert(site->module);
  }

  // The modules whose bare names would reach a renamed item before any
  // other definition of the new name.
  std::set<analysis::ModuleId> reached;
  std::set<FileId> files;
  for (const analysis::ModuleData& module : map.modules()) {
    if (module.file) files.insert(*module.file);
    for (const analysis::ModuleId at : lookup_chain(map, module.id)) {
      if (binders.contains(at)) {
        reached.insert(module.id);
        break;
      }
      if (other_in_scope(map, at, new_name, family) != nullptr) break;
    }
  }

  const Semantics semantics(db, data.def_map);
  for (const FileId file : files) {
    const auto parsed = db.parse(file);
    if (!parsed) continue;
    for (const syntax::SyntaxToken& token : parsed->root.tokens()) {
      if (token.kind() != syntax::SyntaxKind::Ident || token.text() != new_name || declares_name(token)) continue;
      const auto site = name_site(db, map, file, token.text_range(), new_name);
      if (!site || site->kind != NameSiteKind::Bare || !reached.contains(site->module)) continue;
      // A local of the name keeps its uses, and a field or method name is
      // reached through its owner.
      const LocalLookup lookup = semantics.local_at(file, token.text_range().start);
      if (lookup.get<LocalLookup::Local>() != nullptr || lookup.get<LocalLookup::Stopped>() != nullptr) continue;
      if (const auto* not_local = lookup.get<LocalLookup::NotLocal>(); not_local != nullptr && not_local->member_name) {
        continue;
      }
      return name_conflict(new_name, analysis::SourceRange{token.text_range().start, token.text_range().end, file});
    }
  }
  return std::nullopt;
}

// Whether the name at `range` is the last segment of an import's path.
bool ends_an_import(const analysis::BaseDb& db, FileId file, core::TextRange range) {
  const auto parsed = db.parse(file);
  if (!parsed || range.end > parsed->root.text_range().end) return false;
  const std::optional<syntax::SyntaxToken> token = parsed->root.token_at_offset(range.start).right_biased();
  if (!token || token->text_range() != range || token->parent().kind() != syntax::SyntaxKind::UseDecl) return false;
  const std::optional<syntax::SyntaxToken> next = next_significant(*token);
  return !next || next->kind() != syntax::SyntaxKind::ColonColon;
}

// Why a struct, enum or trait cannot take `new_name` where a module imports
// it. kezc resolves an import's path in the value namespace first, and
// there a name the named module lacks is looked for in the root and then
// among the standard declarations: a type imported by a name that a
// function or variant of the root holds would bind that instead. And a
// type imported by a name of the language's own loses to it where kezc
// reads an impl's header (`impl Vec` implementing the standard Vec), and
// to a standard value in the import itself (`use shapes::None`).
std::optional<RenameError> import_conflict(const analysis::BaseDb& db, const ProjectQueryData& data,
                                           const std::vector<analysis::Definition>& family,
                                           const std::vector<ReferenceResult>& found, std::string_view new_name) {
  using analysis::DefinitionKind;
  const analysis::DefMap& map = *data.def_map;
  const bool types_only = std::all_of(family.begin(), family.end(), [](const analysis::Definition& d) {
    return !d.owner && (d.kind == DefinitionKind::Struct || d.kind == DefinitionKind::Enum ||
                        d.kind == DefinitionKind::Trait || d.kind == DefinitionKind::Type);
  });
  if (!types_only) return std::nullopt;
  const bool standard = reaches_standard_item(db.standard_library().get(), new_name);
  const analysis::Definition* in_root = nullptr;
  for (const analysis::ModuleData& module : map.modules()) {
    if (!module.parent) in_root = other_in_scope(map, module.id, new_name, family);
  }
  for (const ReferenceResult& reference : found) {
    // An import under an alias resolves its path the same way.
    if (reference.kind == ReferenceKind::Declaration || !ends_an_import(db, reference.file, reference.range)) {
      continue;
    }
    if (in_root != nullptr) return name_conflict(new_name, *in_root);
    if (standard) {
      return name_conflict(new_name, analysis::SourceRange{reference.range.start, reference.range.end, reference.file});
    }
  }
  return std::nullopt;
}

// Why a local or a top-level item cannot be renamed where a file embeds
// Lua: kezc gives them Lua names spelled like their own, and the embedded
// code reads and binds Lua names by text (`lua! { print(shown) }` reads
// the Kez local `shown`). No edit can tell which of its words mean the
// renamed item, so a rename is refused when a `lua!` block writes the old
// name (its uses there would be left behind) or the new one (a Lua global
// such as `string` would be hidden from it, or a Lua name taken over).
std::optional<RenameError> embedded_lua_conflict(const analysis::BaseDb& db, const analysis::DefMap& map,
                                                 std::string_view old_name, std::string_view new_name) {
  const auto is_word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::set<FileId> files;
  for (const analysis::ModuleData& module : map.modules()) {
    if (module.file) files.insert(*module.file);
  }
  for (const FileId file : files) {
    const auto parsed = db.parse(file);
    if (!parsed) continue;
    for (const syntax::SyntaxToken& token : parsed->root.tokens()) {
      if (token.kind() != syntax::SyntaxKind::LuaBlock) continue;
      const std::string_view text = token.text();
      for (std::size_t at = 0; at < text.size();) {
        if (!is_word_char(text[at])) {
          ++at;
          continue;
        }
        std::size_t end = at;
        while (end < text.size() && is_word_char(text[end])) ++end;
        const std::string_view word = text.substr(at, end - at);
        if (word == old_name || word == new_name) {
          const std::uint32_t start = token.text_range().start + static_cast<std::uint32_t>(at);
          const std::uint32_t stop = token.text_range().start + static_cast<std::uint32_t>(end);
          return name_conflict(new_name, analysis::SourceRange{start, stop, file});
        }
        at = end;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RenameTarget> prepare_rename(const Analysis& analysis, const ProjectPosition& position) {
  const analysis::Vfs& vfs = analysis.db().vfs();
  if (vfs.is_file_read_only(position.file)) return std::nullopt;
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->def_map) return std::nullopt;
  const Semantics semantics(analysis.db(), data->def_map);

  const LocalLookup lookup = semantics.local_at(position.file, position.offset);
  if (const auto* local = lookup.get<LocalLookup::Local>()) {
    const auto local_data = semantics.current_local_data(local->owner, local->binding);
    if (local_data && local->binding.value < local_data->source_map->binding_ranges.size()) {
      const analysis::SourceRange range = local_data->source_map->binding_range(local->binding);
      const std::optional<std::string>& name = local_data->body->binding(local->binding).name;
      if (name && ambiguous_binding(analysis.db(), local->owner, local->binding, *name)) return std::nullopt;
      return RenameTarget{name.value_or("?"), core::TextRange(range.start, range.end), range.file};
    }
  }

  auto definition = definition_at(analysis, position.file, position.offset, *data);
  if (definition && definition->kind == analysis::DefinitionKind::Impl) {
    if (auto named = impl_header_type(analysis.db(), *data->def_map, position.file, position.offset)) {
      definition = std::move(named);
    }
  }
  if (!definition || vfs.is_file_read_only(definition->name_range.file)) return std::nullopt;
  if (!written_name(*definition) || is_operator_method(*definition, *data) || named_outside_the_source(*definition) ||
      kept_by_lua(analysis.db().vfs(), method_family(*definition, *data))) {
    return std::nullopt;
  }
  return RenameTarget{definition->name, definition->name_range.range, definition->name_range.file};
}

std::optional<RenameError> lua_name_at(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  if (!data || !data->def_map) return std::nullopt;
  const Semantics semantics(analysis.db(), data->def_map);
  if (semantics.local_at(position.file, position.offset).get<LocalLookup::Local>() != nullptr) return std::nullopt;
  const auto definition = definition_at(analysis, position.file, position.offset, *data);
  if (!definition) return std::nullopt;
  return kept_by_lua(analysis.db().vfs(), method_family(*definition, *data));
}

std::expected<SourceChange, RenameError> rename(const Analysis& analysis, const ProjectPosition& position,
                                                std::string_view new_name) {
  // A keyword is spelled like an identifier but cannot stand as a name:
  // the renamed program would no longer parse.
  if (!core::valid_identifier(new_name) || lex::keyword_kind(new_name) != lex::TokenKind::Ident) {
    return std::unexpected(RenameError{RenameError::NotAnIdentifier{std::string(new_name)}});
  }
  std::vector<ReferenceResult> found = references(analysis, position, true);
  if (found.empty()) return std::unexpected(RenameError{RenameError::NothingToRename{}});
  // A shorthand field names a field and a local at once: renaming one of
  // them writes both out, keeping the other's name, or the program would
  // change meaning.
  bool renames_local = false;
  if (const auto data = semantic_query_data(analysis, position); data && data->def_map) {
    const Semantics semantics(analysis.db(), data->def_map);
    const LocalLookup lookup = semantics.local_at(position.file, position.offset);
    if (const auto* local = lookup.get<LocalLookup::Local>()) {
      renames_local = true;
      const auto local_data = semantics.current_local_data(local->owner, local->binding);
      const std::optional<std::string> name =
          local_data ? local_data->body->binding(local->binding).name : std::nullopt;
      if (name && ambiguous_binding(analysis.db(), local->owner, local->binding, *name)) {
        return std::unexpected(RenameError{RenameError::NothingToRename{}});
      }
      if (name != new_name) {
        if (auto conflict = local_conflict(semantics, local->owner, local->binding, new_name)) {
          return std::unexpected(std::move(*conflict));
        }
        if (auto conflict = embedded_lua_conflict(analysis.db(), *data->def_map, name.value_or(""), new_name)) {
          return std::unexpected(std::move(*conflict));
        }
      }
    }
    const auto definition =
        renames_local ? std::nullopt : definition_at(analysis, position.file, position.offset, *data);
    if (definition && (!written_name(*definition) || named_outside_the_source(*definition))) {
      return std::unexpected(RenameError{RenameError::NothingToRename{}});
    }
    if (definition) {
      if (auto kept = kept_by_lua(analysis.db().vfs(), method_family(*definition, *data))) {
        return std::unexpected(std::move(*kept));
      }
    }
    if (definition && type_cannot_take(*definition, new_name)) {
      return std::unexpected(RenameError{RenameError::NotAnIdentifier{std::string(new_name)}});
    }
    if (definition && is_operator_method(*definition, *data)) {
      return std::unexpected(RenameError{RenameError::OperatorMethod{definition->name}});
    }
    if (definition) {
      const std::vector<analysis::Definition> family = method_family(*definition, *data);
      if (definition->name != new_name) {
        if (auto conflict = definition_conflict(*data, family, new_name)) return std::unexpected(std::move(*conflict));
        if (auto conflict = local_in_sight_of_use(analysis.db(), *data->def_map, found, new_name)) {
          return std::unexpected(std::move(*conflict));
        }
        if (auto conflict =
                cross_module_conflict(analysis, *data, family, found, position.project, definition->name, new_name)) {
          return std::unexpected(std::move(*conflict));
        }
        if (auto conflict = standard_name_conflict(analysis, *data, family, found, definition->name, new_name)) {
          return std::unexpected(std::move(*conflict));
        }
        if (auto conflict = import_conflict(analysis.db(), *data, family, found, new_name)) {
          return std::unexpected(std::move(*conflict));
        }
        if (!definition->owner) {
          if (auto conflict = embedded_lua_conflict(analysis.db(), *data->def_map, definition->name, new_name)) {
            return std::unexpected(std::move(*conflict));
          }
        }
      }
      for (const analysis::Definition& member : family) {
        if (member.id == definition->id) continue;
        const ProjectPosition at{member.name_range.file, member.name_range.range.start, position.project};
        for (ReferenceResult& reference : references(analysis, at, true)) found.push_back(reference);
      }
    }
  }
  // A name written through an import's alias is the alias: the alias
  // stays, and so do its uses.
  const std::optional<RenameTarget> target = prepare_rename(analysis, position);
  if (target && target->name != new_name &&
      pattern_would_change(analysis.db(), found, renames_local, target->name, new_name)) {
    return std::unexpected(RenameError{RenameError::NotAnIdentifier{std::string(new_name)}});
  }
  std::vector<std::pair<FileId, TextEdit>> edits;
  edits.reserve(found.size());
  for (const ReferenceResult& reference : found) {
    std::string text(new_name);
    const auto parsed = analysis.db().parse(reference.file);
    const analysis::FileText file_text = analysis.db().file_text(reference.file);
    if (target && file_text && reference.range.end <= file_text->size() &&
        file_text->substr(reference.range.start, reference.range.length()) != target->name) {
      continue;
    }
    if (parsed && file_text && reference.range.end <= file_text->size() &&
        is_field_shorthand(parsed->root, reference.range)) {
      const std::string old(file_text->substr(reference.range.start, reference.range.length()));
      text = renames_local ? old + ": " + text : text + ": " + old;
    }
    edits.emplace_back(reference.file, TextEdit{reference.range, std::move(text)});
  }
  return SourceChange::from_edits(std::move(edits), analysis);
}

}  // namespace kez::ide
