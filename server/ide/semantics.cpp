#include "server/ide/semantics.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "server/analysis/body_paths.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/work_count.hpp"
#include "server/ide/records.hpp"
#include "server/syntax/ast.hpp"

namespace kez::ide {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::ModuleId;
using analysis::NameRefKind;
using analysis::SourceIdKind;
using syntax::SyntaxKind;
using syntax::SyntaxToken;

std::optional<SyntaxToken> next_significant(const SyntaxToken& token) {
  std::optional<SyntaxToken> at = token.next_token();
  while (at && syntax::is_trivia(at->kind())) at = at->next_token();
  return at;
}

std::optional<SyntaxToken> previous_significant(const SyntaxToken& token) {
  std::optional<SyntaxToken> at = token.prev_token();
  while (at && syntax::is_trivia(at->kind())) at = at->prev_token();
  return at;
}

namespace {

bool declares_generics(SyntaxKind kind) {
  switch (kind) {
    case SyntaxKind::FnDecl:
    case SyntaxKind::StructDecl:
    case SyntaxKind::EnumDecl:
    case SyntaxKind::TraitDecl:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::TraitMethodSig:
    case SyntaxKind::ExternFnDecl:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<SyntaxToken> generic_param_name(const syntax::SyntaxNode& param) {
  for (const syntax::SyntaxElement& element : param.children_with_tokens()) {
    if (element.is_token() && element.kind() == SyntaxKind::Ident) return *element.as_token();
  }
  return std::nullopt;
}

const GenericScopes::Names& GenericScopes::around(const syntax::SyntaxNode& node) {
  static const Names kNone;
  if (tree_ != node.tree()) {
    tree_ = node.tree();
    known_.clear();
  }
  // Up to the nearest node already known; then down again, each node
  // sharing its parent's names unless it declares its own.
  std::vector<syntax::SyntaxNode> unknown;
  std::shared_ptr<const Names> names;
  for (std::optional<syntax::SyntaxNode> at = node; at; at = at->parent()) {
    analysis::count_work();
    if (const auto it = known_.find(at->index()); it != known_.end()) {
      names = it->second;
      break;
    }
    unknown.push_back(*at);
  }
  for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
    analysis::count_work();
    if (declares_generics(it->kind())) {
      auto declared = std::make_shared<Names>(names ? *names : kNone);
      for (const syntax::SyntaxNode& child : it->children()) {
        if (child.kind() != SyntaxKind::GenericParams) continue;
        for (const syntax::SyntaxNode& param : child.children()) {
          if (param.kind() != SyntaxKind::GenericParam) continue;
          if (const auto name = generic_param_name(param)) declared->emplace(name->text());
        }
      }
      names = std::move(declared);
    }
    known_.insert_or_assign(it->index(), names);
  }
  return names ? *names : kNone;
}

bool names_generic_parameter(const SyntaxToken& token, GenericScopes* scopes) {
  if (token.kind() != SyntaxKind::Ident) return false;
  const syntax::SyntaxNode parent = token.parent();
  switch (parent.kind()) {
    case SyntaxKind::GenericParam: {
      const std::optional<SyntaxToken> name = generic_param_name(parent);
      if (name && name->text_range() == token.text_range()) return true;
      break;  // a bound
    }
    case SyntaxKind::PathType:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::WhereClause:
      break;
    default:
      return false;
  }
  // A segment of a longer path names what the path reaches.
  const auto is_separator = [](const std::optional<SyntaxToken>& t) { return t && t->kind() == SyntaxKind::ColonColon; };
  if (is_separator(previous_significant(token)) || is_separator(next_significant(token))) return false;
  GenericScopes own;
  return (scopes != nullptr ? *scopes : own).around(parent).contains(token.text());
}

// Whether the name at `range` stands for a field and for its value at once:
// `P { x }` in a struct literal or in a record pattern, where `x` names the
// field and also the local that fills it or that it binds.
bool is_field_shorthand(const syntax::SyntaxNode& root, core::TextRange range) {
  if (range.end > root.text_range().end) return false;
  const syntax::TokenAtOffset at = root.token_at_offset(range.start);
  const std::optional<SyntaxToken> token = at.right_biased();
  if (!token || token->kind() != SyntaxKind::Ident || token->text_range() != range) return false;
  const syntax::SyntaxNode parent = token->parent();
  const std::optional<SyntaxToken> next = next_significant(*token);
  const bool colon_follows = next && next->kind() == SyntaxKind::Colon;
  if (parent.kind() == SyntaxKind::StructLitField) return !colon_follows;
  if (parent.kind() != SyntaxKind::Pattern || colon_follows) return false;
  // In a pattern, only the names after its `{` are fields; the fields
  // before may hold sub-patterns of their own, so the pattern's own field
  // list decides, not the tokens next to the name.
  const auto pattern = syntax::ast::Pattern::cast(parent);
  if (!pattern || pattern->kind() != syntax::ast::PatternKind::Struct) return false;
  auto fields = pattern->fields();
  while (const auto field = fields.next()) {
    if (field->name.text_range() == range) return !field->colon;
  }
  return false;
}

namespace {

bool is_name_token(const SyntaxToken& token) {
  return token.kind() == SyntaxKind::Ident || token.kind() == SyntaxKind::KwSelf;
}

bool contains(const core::TextRange& range, std::uint32_t offset) { return range.start <= offset && offset < range.end; }

bool is_member_name(NameRefKind kind) {
  return kind == NameRefKind::MethodName || kind == NameRefKind::FieldName || kind == NameRefKind::StructField ||
         kind == NameRefKind::PatternField;
}


// The identifier or `self` at the offset: the token the offset falls in,
// or of two tokens meeting there the right one, else the left one, when it
// is a name.
std::optional<SyntaxToken> name_token_at(const syntax::SyntaxNode& root, std::uint32_t offset) {
  const syntax::TokenAtOffset at = root.token_at_offset(offset);
  if (at.is_none()) return std::nullopt;
  std::optional<SyntaxToken> chosen;
  if (at.is_single()) {
    chosen = at.right_biased();
  } else if (is_name_token(*at.right)) {
    chosen = at.right;
  } else {
    chosen = at.left;
  }
  if (!chosen || !is_name_token(*chosen)) return std::nullopt;
  return chosen;
}

// Whether `::` and another segment follow the name.
bool followed_by_segment(const SyntaxToken& token) {
  const std::optional<SyntaxToken> separator = next_significant(token);
  if (!separator || separator->kind() != SyntaxKind::ColonColon) return false;
  const std::optional<SyntaxToken> segment = next_significant(*separator);
  return segment && is_name_token(*segment);
}

// Where kezc looks for the last segment of a path, by the place the path
// stands in: an expression's among values, a type's among types, a struct
// literal's among types and then values, a pattern's among values and then
// types. A module is none of these: a function or struct beside the module
// of its name, or a standard function beside a module named like it, is
// what such a name denotes. Empty where the place asks for nothing in
// particular.
std::vector<analysis::Namespace> namespaces_of_place(const SyntaxToken& token) {
  using analysis::Namespace;
  switch (token.parent().kind()) {
    case SyntaxKind::PathExpr: return {Namespace::Value};
    case SyntaxKind::StructLitExpr: return {Namespace::Type, Namespace::Value};
    case SyntaxKind::Pattern: return {Namespace::Value, Namespace::Type};
    case SyntaxKind::PathType:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::WhereClause:
    case SyntaxKind::GenericParam:
      return {Namespace::Type};
    default: return {};
  }
}

bool written_in_type(const SyntaxToken& token) {
  switch (token.parent().kind()) {
    case SyntaxKind::PathType:
    case SyntaxKind::ImplDecl:
    case SyntaxKind::WhereClause:
    case SyntaxKind::GenericParam:
      return true;
    default: return false;
  }
}

bool in_any(const Definition& definition, std::span<const analysis::Namespace> wanted) {
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](analysis::Namespace ns) { return analysis::in_namespace(definition.kind, ns); });
}

// A bare name as kezc looks it up from `scope`: what an import of the
// module binds it to first, then the module's own definitions and the
// root's, each namespace in turn.
const Definition* bare_in_namespaces(const analysis::DefMap& map, ModuleId scope, std::string_view name,
                                     std::span<const analysis::Namespace> wanted) {
  if (wanted.empty()) return map.resolve_bare(scope, name, false);
  const analysis::ModuleData* data = map.module(scope);
  if (data != nullptr && data->import_names.contains(name)) {
    const Definition* imported = analysis::import_target(map, scope, name);
    return imported != nullptr && in_any(*imported, wanted) ? imported : nullptr;
  }
  const std::string segment(name);
  for (const analysis::Namespace ns : wanted) {
    if (const Definition* found = map.resolve_path_in(scope, std::span(&segment, 1), ns, false)) return found;
  }
  return nullptr;
}

// The last segment of a path through module `target`: its own definitions
// of the namespaces asked for, its unit variants where a value is, then
// the same of the root, as kezc looks a name up there.
const Definition* qualified_in_namespaces(const analysis::DefMap& map, ModuleId target, std::string_view name,
                                          std::span<const analysis::Namespace> wanted) {
  if (wanted.empty()) return map.resolve_qualified(target, name);
  const bool values = std::find(wanted.begin(), wanted.end(), analysis::Namespace::Value) != wanted.end();
  std::vector<ModuleId> places{target};
  if (target != map.root_module()) places.push_back(map.root_module());
  for (const ModuleId at : places) {
    for (const analysis::Namespace ns : wanted) {
      if (const Definition* found = analysis::qualified_in(map, at, name, ns, false)) return found;
    }
    if (values) {
      if (const Definition* variant = map.unit_variant(at, name)) return variant;
    }
  }
  return nullptr;
}

// The scope that settles `name` for a use in `from`, walking outwards as
// the local resolution does: the first that binds the name or cannot tie
// it to one binding. None when no scope does.
std::optional<analysis::ScopeId> settling_scope(const analysis::Body& body, const analysis::BodyScopes& scopes,
                                                analysis::ScopeId from, const std::string& name) {
  std::optional<analysis::ScopeId> at = from;
  while (at) {
    const analysis::ScopeData* scope = scopes.scope(*at);
    if (scope == nullptr) return std::nullopt;
    if (std::find(scope->ambiguous_names.begin(), scope->ambiguous_names.end(), name) !=
        scope->ambiguous_names.end()) {
      return at;
    }
    for (const BindingId binding : scope->bindings) {
      if (binding.value < body.bindings.size() && body.binding(binding).name == name) return at;
    }
    // Parents come before their children; a malformed tree ends the walk.
    if (scope->parent && scope->parent->value >= at->value) return std::nullopt;
    at = scope->parent;
  }
  return std::nullopt;
}

// The bindings of `name` in a match arm that binds it in each of its
// alternatives, in declaration order, the first alternative's first; empty
// when the scope ties the name to one binding. A name bound twice in one
// list (two parameters of one name) is a mistake, not alternatives, and
// stays unresolved.
std::vector<BindingId> ambiguous_bindings(const analysis::Body& body, const analysis::ScopeData& scope,
                                          const std::string& name) {
  std::vector<BindingId> out;
  if (scope.kind != analysis::ScopeKind::MatchArm ||
      std::find(scope.ambiguous_names.begin(), scope.ambiguous_names.end(), name) == scope.ambiguous_names.end()) {
    return out;
  }
  for (const BindingId binding : scope.bindings) {
    if (binding.value < body.bindings.size() && body.binding(binding).name == name) out.push_back(binding);
  }
  return out;
}

// For a name reference whose resolution stopped at a match arm that binds
// the name in each alternative: that arm's scope and the name's bindings.
struct StoppedAt {
  analysis::ScopeId scope;
  std::vector<BindingId> bindings;
};

std::optional<StoppedAt> stopped_at(const analysis::Body& body, const analysis::BodyScopes& scopes,
                                    analysis::NameRefId name_ref) {
  if (name_ref.value >= body.name_refs.size()) return std::nullopt;
  const std::optional<std::string>& name = body.name_ref(name_ref).name;
  const std::optional<analysis::ScopeId> from = scopes.name_ref_scope(name_ref);
  if (!name || !from) return std::nullopt;
  const std::optional<analysis::ScopeId> settled = settling_scope(body, scopes, *from, *name);
  if (!settled) return std::nullopt;
  std::vector<BindingId> bindings = ambiguous_bindings(body, *scopes.scope(*settled), *name);
  if (bindings.empty()) return std::nullopt;
  return StoppedAt{*settled, std::move(bindings)};
}

}  // namespace

std::optional<BindingId> alternatives_binding(const analysis::Body& body, const analysis::BodyScopes& scopes,
                                              analysis::NameRefId name_ref) {
  const std::optional<StoppedAt> at = stopped_at(body, scopes, name_ref);
  if (!at) return std::nullopt;
  return at->bindings.front();
}

ModuleId module_at_position(const analysis::DefMap& map, ModuleId current, FileId file, std::uint32_t offset) {
  std::set<ModuleId> entered{current};
  while (true) {
    const Definition* innermost = nullptr;
    analysis::count_work(map.module_definitions().size());
    for (const std::uint32_t at : map.module_definitions()) {
      const Definition& definition = map.definitions()[at];
      if (definition.module != current || !definition.target_module) continue;
      const analysis::ModuleData* module = map.module(*definition.target_module);
      if (module == nullptr || module->file != file || !contains(definition.range.range, offset)) continue;
      if (innermost == nullptr || definition.range.range.length() < innermost->range.range.length()) {
        innermost = &definition;
      }
    }
    // A module is entered once, so a malformed map cannot loop.
    if (innermost == nullptr || !entered.insert(*innermost->target_module).second) return current;
    current = *innermost->target_module;
  }
}

std::optional<std::uint32_t> open_function_end(const syntax::SyntaxNode& root, std::uint32_t offset) {
  std::optional<SyntaxToken> last = root.last_token();
  while (last && syntax::is_trivia(last->kind())) last = last->prev_token();
  if (!last || last->text_range().end > offset) return std::nullopt;
  for (const syntax::SyntaxNode& node : last->ancestors()) {
    if (node.kind() != SyntaxKind::FnDecl && node.kind() != SyntaxKind::TraitMethodSig) continue;
    for (const syntax::SyntaxNode& child : node.children()) {
      if (child.kind() != SyntaxKind::Block) continue;
      for (const syntax::SyntaxElement& element : child.children_with_tokens()) {
        if (element.kind() == SyntaxKind::RBrace) return std::nullopt;
      }
      return node.text_range().end;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

const Definition* innermost_body_owner(const analysis::DefMap& map, FileId file, std::uint32_t offset,
                                       const syntax::SyntaxNode* root) {
  // A function left open holds everything past its last token; it is
  // shorter than the chunk, the only other owner there, so it wins. The
  // chunk spans the whole file, and the end of the file, where a script is
  // typed on, is still in it.
  const std::optional<std::uint32_t> open_function =
      root != nullptr ? open_function_end(*root, offset) : std::optional<std::uint32_t>();
  const bool has_open = open_function.has_value();
  const std::uint32_t open_end = open_function.value_or(0);
  const bool at_text_end = root != nullptr && offset == root->text_range().end;
  // Only a definition holding the offset, or ending where the open
  // function does, can win; they are taken in map order, as a walk of the
  // whole file would meet them.
  std::vector<std::uint32_t> candidates = map.in_file_ranges_holding(file, offset);
  if (has_open) {
    const std::vector<std::uint32_t> at_open_end = map.in_file_ranges_holding(file, open_end);
    candidates.insert(candidates.end(), at_open_end.begin(), at_open_end.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  const std::span<const std::uint32_t> in_file = map.definitions_in_file(file);
  const Definition* best = nullptr;
  for (const std::uint32_t candidate : candidates) {
    const Definition& definition = map.definitions()[in_file[candidate]];
    if (definition.range.file != file || !owns_body(definition.kind)) continue;
    const bool chunk = definition.kind == DefinitionKind::Chunk;
    const bool open = !chunk && has_open && open_end == definition.range.range.end;
    const bool at_chunk_end = chunk && at_text_end && definition.range.range.end == offset;
    if (!contains(definition.range.range, offset) && !open && !at_chunk_end) continue;
    if (best == nullptr) {
      best = &definition;
      continue;
    }
    const std::uint32_t length = definition.range.range.length();
    const std::uint32_t best_length = best->range.range.length();
    if (length < best_length ||
        (length == best_length && best->kind == DefinitionKind::Chunk && definition.kind != DefinitionKind::Chunk)) {
      best = &definition;
    }
  }
  return best;
}

std::uint32_t name_offset(const syntax::SyntaxNode& root, std::uint32_t offset) {
  const std::optional<SyntaxToken> token = name_token_at(root, offset);
  return token && token->text_range().end == offset ? token->text_range().start : offset;
}

LocalLookup Semantics::local_at(FileId file, std::uint32_t offset) const {
  const auto parsed = db_->parse(file);
  if (parsed) offset = name_offset(parsed->root, offset);
  const Definition* owner = innermost_body_owner(*map_, file, offset, parsed ? &parsed->root : nullptr);
  if (owner == nullptr) return {};
  const auto body = db_->body_with_source_map(owner->id);
  const auto resolution = db_->local_resolution(owner->id);
  if (!body || !resolution) return {};

  const std::vector<analysis::SourceId> ids = body->source_map->name_ids_at(file, offset);
  for (const analysis::SourceId& id : ids) {
    if (id.kind != SourceIdKind::Binding || id.id >= body->body->bindings.size()) continue;
    if (body->body->binding(BindingId(id.id)).name) return {LocalLookup::Local{body->body->owner, BindingId(id.id)}};
  }
  bool stopped = false;
  bool member_name = false;
  for (const analysis::SourceId& id : ids) {
    if (id.kind != SourceIdKind::NameRef) continue;
    const analysis::NameRefId name_ref(id.id);
    const analysis::LocalTarget& target = resolution->resolution->target(name_ref);
    if (const auto* local = target.get<analysis::LocalTarget::Binding>()) {
      return {LocalLookup::Local{local->owner, local->binding}};
    }
    if (target.get<analysis::LocalTarget::Ambiguous>()) {
      if (resolution->scopes) {
        if (const auto binding = alternatives_binding(*body->body, *resolution->scopes, name_ref)) {
          return {LocalLookup::Local{body->body->owner, *binding}};
        }
      }
      stopped = true;
    }
    if (name_ref.value < body->body->name_refs.size() && is_member_name(body->body->name_ref(name_ref).kind)) {
      member_name = true;
    }
  }
  if (stopped) return {LocalLookup::Stopped{}};
  return {LocalLookup::NotLocal{member_name}};
}

std::optional<LocalData> Semantics::current_local_data(DefId owner, BindingId binding) const {
  if (map_->definition(owner) == nullptr) return std::nullopt;
  const auto body = db_->body_with_source_map(owner);
  if (!body || body->body->owner != owner || binding.value >= body->body->bindings.size()) return std::nullopt;
  const auto resolution = db_->local_resolution(owner);
  if (!resolution) return std::nullopt;
  return LocalData{body->body, body->source_map, resolution->resolution, resolution->scopes};
}

std::vector<LocalUse> Semantics::local_uses(DefId owner, BindingId binding) const {
  std::vector<LocalUse> out;
  const std::optional<LocalData> data = current_local_data(owner, binding);
  if (!data) return out;
  for (const analysis::LocalUse& use : data->resolution->local_uses) {
    if (use.owner != owner || use.binding != binding) continue;
    if (use.name_ref.value >= data->source_map->name_ref_ranges.size()) continue;
    const analysis::SourceRange range = data->source_map->name_ref_range(use.name_ref);
    out.push_back(LocalUse{core::TextRange(range.start, range.end), range.file, std::uint8_t(use.assigned ? 1 : 0)});
  }
  // The arm's uses of a name its alternatives each bind resolve to none of
  // the bindings; they are found by where their resolution stopped.
  const analysis::Body& body = *data->body;
  const std::optional<analysis::ScopeId> scope = data->scopes ? data->scopes->binding_scope(binding) : std::nullopt;
  const std::optional<std::string>& name = body.binding(binding).name;
  if (scope && name && data->scopes->scope(*scope) != nullptr &&
      !ambiguous_bindings(body, *data->scopes->scope(*scope), *name).empty()) {
    for (const analysis::PathUse& use : data->scopes->uses) {
      if (!data->resolution->target(use.name_ref).get<analysis::LocalTarget::Ambiguous>()) continue;
      if (use.name_ref.value >= data->source_map->name_ref_ranges.size()) continue;
      const std::optional<StoppedAt> at = stopped_at(body, *data->scopes, use.name_ref);
      if (!at || at->scope != *scope || body.name_ref(use.name_ref).name != name) continue;
      const analysis::SourceRange range = data->source_map->name_ref_range(use.name_ref);
      out.push_back(LocalUse{core::TextRange(range.start, range.end), range.file, std::uint8_t(use.assigned ? 1 : 0)});
    }
  }
  auto key = [](const LocalUse& use) { return std::tuple(use.file, use.range.start, use.range.end, use.use_flag); };
  std::stable_sort(out.begin(), out.end(), [&](const LocalUse& a, const LocalUse& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<LocalReference> Semantics::local_references(DefId owner, BindingId binding,
                                                        bool include_declaration) const {
  std::vector<LocalReference> out;
  for (const LocalUse& use : local_uses(owner, binding)) out.push_back(LocalReference{use.range, use.file});
  if (include_declaration) {
    for (const LocalReference& declaration : local_declarations(owner, binding)) out.push_back(declaration);
  }
  auto key = [](const LocalReference& r) { return std::tuple(r.file, r.range.start, r.range.end); };
  std::stable_sort(out.begin(), out.end(),
                   [&](const LocalReference& a, const LocalReference& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<LocalReference> Semantics::local_declarations(DefId owner, BindingId binding) const {
  std::vector<LocalReference> out;
  const std::optional<LocalData> data = current_local_data(owner, binding);
  if (!data) return out;
  std::vector<BindingId> bindings{binding};
  const std::optional<std::string>& name = data->body->binding(binding).name;
  if (const std::optional<analysis::ScopeId> scope = data->scopes ? data->scopes->binding_scope(binding) : std::nullopt;
      scope && name && data->scopes->scope(*scope) != nullptr) {
    for (const BindingId other : ambiguous_bindings(*data->body, *data->scopes->scope(*scope), *name)) {
      bindings.push_back(other);
    }
  }
  for (const BindingId declared : bindings) {
    if (declared.value >= data->source_map->binding_ranges.size()) continue;
    const analysis::SourceRange range = data->source_map->binding_range(declared);
    out.push_back(LocalReference{core::TextRange(range.start, range.end), range.file});
  }
  auto key = [](const LocalReference& r) { return std::tuple(r.file, r.range.start, r.range.end); };
  std::stable_sort(out.begin(), out.end(),
                   [&](const LocalReference& a, const LocalReference& b) { return key(a) < key(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<analysis::Definition> use_path_target(const analysis::DefMap& map, FileId file,
                                                    const syntax::SyntaxNode& use, const SyntaxToken& token) {
  std::vector<std::string> path;
  std::vector<std::string> prefix;
  bool braced = false;
  bool alias = false;
  for (const syntax::SyntaxToken& at : use.tokens()) {
    if (at.kind() == syntax::SyntaxKind::KwAs) alias = true;
    if (at.kind() == syntax::SyntaxKind::Comma) alias = false;
    if (at.kind() == syntax::SyntaxKind::LBrace) {
      braced = true;
      prefix = path;
    }
    // `self` is a segment like any other, as kezc takes it: a path through
    // it reaches nothing.
    if (at.kind() != syntax::SyntaxKind::Ident && at.kind() != syntax::SyntaxKind::KwSelf) continue;
    std::vector<std::string> segments = braced ? prefix : std::vector<std::string>{};
    if (!braced) {
      path.emplace_back(at.text());
      segments = path;
    } else {
      segments.emplace_back(at.text());
    }
    if (at.text_range() != token.text_range()) continue;
    if (alias) return std::nullopt;
    const std::optional<analysis::ModuleId> file_module = map.module_for_file(file);
    if (!file_module) return std::nullopt;
    const analysis::ModuleId module = module_at_position(map, *file_module, file, token.text_range().start);
    // A segment that more follow names a module, else a type: the first
    // in the module or the root (no import of the module: kezc resolves
    // one import without the others), each later one in the module the
    // path has reached, else among the members of what it names (an
    // enum's variants). The import's last segment is what kezc binds: a
    // value, else a type, else a module.
    const std::optional<SyntaxToken> after = next_significant(token);
    const bool leads = after && after->kind() == syntax::SyntaxKind::ColonColon;
    const auto last_of = [&](analysis::ModuleId at, const std::string& name) -> const analysis::Definition* {
      for (const analysis::Namespace ns : {analysis::Namespace::Value, analysis::Namespace::Type,
                                           analysis::Namespace::Module}) {
        if (const analysis::Definition* found = analysis::qualified_in(map, at, name, ns, false)) return found;
      }
      return map.resolve_qualified(at, name);
    };
    const analysis::Definition* found = segments.size() > 1 || leads
                                            ? analysis::written_head(map, module, segments[0], false)
                                            : map.resolve_bare(module, segments[0], false);
    for (std::size_t i = 1; found != nullptr && i < segments.size(); ++i) {
      if (!found->target_module) {
        found = map.resolve_member(found->id, segments[i]);
      } else if (i + 1 < segments.size() || leads) {
        found = analysis::module_head(map, *found->target_module, segments[i], false);
      } else {
        found = last_of(*found->target_module, segments[i]);
      }
    }
    if (found == nullptr) return std::nullopt;
    return *found;
  }
  return std::nullopt;
}

std::optional<Definition> Semantics::find_def_at(FileId file, std::uint32_t offset, PathPrefixes* prefixes) const {
  const analysis::FileText text = db_->file_text(file);
  if (text == nullptr) return std::nullopt;
  const auto parsed = db_->parse(file);
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text->size()));

  const std::optional<SyntaxToken> token = name_token_at(parsed->root, offset);
  if (!token) return std::nullopt;
  if (const auto before = previous_significant(*token);
      before && (before->kind() == SyntaxKind::Dot || before->kind() == SyntaxKind::QuestionDot)) {
    return std::nullopt;
  }

  // The token's own start: a cursor right after a declared name (`x|: i64`,
  // `fn t|(`) is on that name, which its range does not hold.
  const std::uint32_t name_at = token->text_range().start;
  const std::span<const std::uint32_t> in_file = map_->definitions_in_file(file);
  for (const std::uint32_t candidate : map_->in_file_names_holding(file, name_at)) {
    const Definition& definition = map_->definitions()[in_file[candidate]];
    if (definition.name_range.file != file || !contains(definition.name_range.range, name_at)) continue;
    // An impl's name is its header's type, which names another item: right
    // after it, that type is looked up as written (a generic parameter
    // names nothing).
    if (definition.kind == DefinitionKind::Impl && !contains(definition.name_range.range, offset)) continue;
    return definition;
  }
  if (names_generic_parameter(*token, prefixes != nullptr ? &prefixes->generics : nullptr)) return std::nullopt;

  // A name of an import's path, braced lists included, names what the
  // path up to it reaches; an alias after `as` is looked up as a name.
  if (const std::optional<syntax::SyntaxNode> parent = token->parent();
      parent && parent->kind() == SyntaxKind::UseDecl && token->kind() == SyntaxKind::Ident) {
    const auto before = previous_significant(*token);
    if (!before || before->kind() != SyntaxKind::KwAs) return use_path_target(*map_, file, *parent, *token);
  }

  const LocalLookup local = local_at(file, offset);
  const auto* not_local = local.get<LocalLookup::NotLocal>();
  if (not_local == nullptr || not_local->member_name) return std::nullopt;

  // The segments of the path up to the token's, last first; the walk stops
  // early at a segment an earlier query of the same path resolved.
  std::vector<SyntaxToken> reversed{*token};
  const PathPrefixes::Known* known = nullptr;
  for (SyntaxToken at = *token;;) {
    analysis::count_work();
    const auto separator = previous_significant(at);
    if (!separator || separator->kind() != SyntaxKind::ColonColon) break;
    const auto segment = previous_significant(*separator);
    if (!segment || !is_name_token(*segment)) break;
    if (prefixes != nullptr) {
      const auto it = prefixes->known.find({file.value, segment->text_range().start});
      if (it != prefixes->known.end()) {
        known = &it->second;
        break;
      }
    }
    reversed.push_back(*segment);
    at = *segment;
  }

  const std::optional<ModuleId> file_module = map_->module_for_file(file);
  if (!file_module) return std::nullopt;
  const ModuleId scope = module_at_position(*map_, *file_module, file, offset);
  // A path lies in one module; should one not, the path is walked whole.
  if (known != nullptr && !(known->scope == scope)) return find_def_at(file, offset, nullptr);

  auto remember = [&](const SyntaxToken& segment, const Definition* resolved) {
    if (prefixes != nullptr) prefixes->known.insert_or_assign({file.value, segment.text_range().start},
                                                              PathPrefixes::Known{scope, resolved});
  };
  // Segments after the cursor's are not resolved: the answer is what the
  // segment under the cursor denotes. But whether one follows decides where
  // the cursor's is looked for: a segment that more follow names a module
  // or a type, the last one what its place asks for.
  const bool cursor_leads = followed_by_segment(*token);
  const std::vector<analysis::Namespace> wanted = cursor_leads ? std::vector<analysis::Namespace>{}
                                                               : namespaces_of_place(*token);
  std::size_t next = reversed.size();
  const Definition* resolved = nullptr;
  if (known != nullptr) {
    resolved = known->resolved;
  } else {
    --next;
    const std::string_view name = reversed[next].text();
    if (next > 0 || cursor_leads) {
      // kezc looks a type's path up without the module's imports, a
      // body's with them first.
      resolved = written_in_type(*token) ? analysis::written_head(*map_, scope, name, false)
                                         : analysis::path_head(*map_, scope, name, false);
    } else {
      resolved = bare_in_namespaces(*map_, scope, name, wanted);
    }
    remember(reversed[next], resolved);
  }
  while (next > 0) {
    --next;
    analysis::count_work();
    if (resolved != nullptr) {
      const std::string_view name = reversed[next].text();
      if (!resolved->target_module) {
        resolved = map_->resolve_member(resolved->id, name);
      } else if (next > 0 || cursor_leads) {
        resolved = analysis::module_head(*map_, *resolved->target_module, name, false);
      } else {
        resolved = qualified_in_namespaces(*map_, *resolved->target_module, name, wanted);
      }
    }
    remember(reversed[next], resolved);
  }
  if (resolved == nullptr) return std::nullopt;
  return *resolved;
}

std::map<std::uint32_t, DefId> Semantics::record_pattern_fields(const analysis::Body& body,
                                                                const analysis::BodySourceMap& source_map,
                                                                const analysis::InferenceResult* inferred) const {
  // What a pattern's path denotes: a variant inference matched against the
  // scrutinee, else the struct or variant the name at its place resolves to
  // (inference leaves struct patterns untyped).
  auto fields_owner = [&](analysis::NameRefId last) -> std::optional<DefId> {
    if (inferred != nullptr) {
      if (const analysis::MemberResolution* member = inferred->member_resolution(last)) {
        if (const DefId* def = member->origin.def(); def && map_->definition(*def) != nullptr) return *def;
      }
    }
    if (last.value >= source_map.name_ref_ranges.size()) return std::nullopt;
    const analysis::SourceRange range = source_map.name_ref_range(last);
    const std::optional<Definition> named = find_def_at(range.file, range.start);
    if (!named || (named->kind != DefinitionKind::Struct && named->kind != DefinitionKind::Variant)) return std::nullopt;
    return named->id;
  };
  std::map<std::uint32_t, DefId> out;
  for (const analysis::Pat& pat : body.pats) {
    const auto* record = pat.get<analysis::Pat::Record>();
    if (record == nullptr || record->path.empty() || record->fields.empty()) continue;
    const std::optional<DefId> owner = fields_owner(record->path.back());
    if (!owner) continue;
    for (const analysis::PatField& field : record->fields) {
      const std::optional<std::string>& name = body.name_ref(field.name).name;
      if (!name) continue;
      const Definition* member = map_->resolve_member(*owner, *name);
      if (member != nullptr && member->kind == DefinitionKind::Field) out.emplace(field.name.value, member->id);
    }
  }
  return out;
}

}  // namespace kez::ide
