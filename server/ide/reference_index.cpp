#include "server/ide/reference_index.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/scope.hpp"
#include "server/ide/records.hpp"
#include "server/ide/semantics.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::ide {

using analysis::DefinitionKind;
using analysis::Expr;
using analysis::ExprId;
using analysis::NameRefId;
using analysis::OccurrenceKind;

namespace {

// What the expressions and patterns of one body say about some of its name
// references: how they access what they name, and which definition
// inference found for a callee or a record pattern names as a field.
struct BodyMarks {
  std::map<std::uint32_t, OccurrenceKind> access;
  std::map<std::uint32_t, analysis::DefId> member_target;
};

// The definition a call resolved to, when it is one of the map's.
std::optional<analysis::DefId> called_definition(const analysis::InferenceResult* inferred, ExprId call,
                                                 const analysis::DefMap& map) {
  if (inferred == nullptr) return std::nullopt;
  const analysis::CallInfo* info = inferred->call_info(call);
  if (info == nullptr || info->target.kind != analysis::CallTarget::Definition) return std::nullopt;
  const analysis::DefId callee(info->target.id);
  if (map.definition(callee) == nullptr) return std::nullopt;
  return callee;
}

BodyMarks mark_body(const analysis::Body& body, const analysis::InferenceResult* inferred,
                    const analysis::DefMap& map) {
  BodyMarks marks;
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const Expr& expr = body.exprs[i];
    if (const auto* assign = expr.get<Expr::Assign>()) {
      const Expr& target = body.expr(assign->target);
      if (const auto* field = target.get<Expr::Field>()) {
        marks.access[field->field.value] = OccurrenceKind::Write;
      } else if (const auto* path = target.get<Expr::Path>(); path && !path->segments.empty()) {
        marks.access[path->segments.back().value] = OccurrenceKind::Write;
      }
    } else if (const auto* call = expr.get<Expr::Call>()) {
      const auto* path = body.expr(call->callee).get<Expr::Path>();
      if (path == nullptr || path->segments.empty()) continue;
      const std::uint32_t last = path->segments.back().value;
      marks.access[last] = OccurrenceKind::Call;
      if (auto callee = called_definition(inferred, ExprId(i), map)) marks.member_target[last] = *callee;
    } else if (const auto* method = expr.get<Expr::MethodCall>()) {
      marks.access[method->method.value] = OccurrenceKind::Call;
      if (auto callee = called_definition(inferred, ExprId(i), map)) marks.member_target[method->method.value] = *callee;
    }
  }
  return marks;
}

// The definition a name reference names: what inference tied to it, else
// what the name at its place denotes.
std::optional<analysis::DefId> reference_target(NameRefId id, const analysis::SourceRange& range,
                                                const BodyMarks& marks, const analysis::InferenceResult* inferred,
                                                const analysis::DefMap& map, const Semantics& semantics,
                                                Semantics::PathPrefixes& prefixes) {
  if (auto it = marks.member_target.find(id.value); it != marks.member_target.end()) return it->second;
  if (inferred != nullptr) {
    if (const analysis::MemberResolution* member = inferred->member_resolution(id)) {
      if (const analysis::DefId* def = member->origin.def(); def && map.definition(*def) != nullptr) return *def;
    }
  }
  if (auto definition = semantics.find_def_at(range.file, range.start, &prefixes)) return definition->id;
  return std::nullopt;
}

// Appends the occurrences in the body of `owner`, a body owner of `map`.
// False once `cancelled` answered true, asked before every name reference.
bool collect_body_occurrences(const analysis::BaseDb& db, const analysis::DefMap& map, const Semantics& semantics,
                              analysis::DefId owner, const std::function<bool()>& cancelled,
                              std::vector<analysis::ReferenceOccurrence>& out) {
  const auto body = db.body_with_source_map(owner);
  const auto resolution = db.local_resolution(owner);
  if (!body || !body->body || !body->source_map || !resolution || !resolution->resolution) return true;
  // Without inference only the names themselves say what they denote.
  const std::shared_ptr<const analysis::InferenceResult> inferred = db.infer(owner);
  BodyMarks marks = mark_body(*body->body, inferred.get(), map);
  // A field name in a record pattern has no member resolution of its own:
  // the pattern's path says whose field it is.
  for (const auto& [name_ref, field] :
       semantics.record_pattern_fields(*body->body, *body->source_map, inferred.get())) {
    marks.member_target.emplace(name_ref, field);
  }

  const analysis::BodySourceMap& source_map = *body->source_map;
  Semantics::PathPrefixes prefixes;
  for (std::uint32_t i = 0; i < body->body->name_refs.size(); ++i) {
    if (cancelled()) return false;
    const NameRefId id(i);
    // Locals and names a scope stopped at are not the project's.
    if (!resolution->resolution->target(id).get<analysis::LocalTarget::NotLocal>()) continue;
    // A name the source lacks sits at a zero-width place that names
    // nothing.
    if (i >= source_map.name_ref_ranges.size() || !body->body->name_ref(id).name) continue;
    const analysis::SourceRange range = source_map.name_ref_range(id);
    const auto target = reference_target(id, range, marks, inferred.get(), map, semantics, prefixes);
    if (!target) continue;
    const auto access = marks.access.find(i);
    out.push_back(analysis::ReferenceOccurrence{*target, owner, core::TextRange(range.start, range.end), range.file,
                                                access == marks.access.end() ? OccurrenceKind::Read : access->second});
  }
  return true;
}

// Whether an identifier stands where a type or a trait is named: a type
// (in a signature, an annotation, a cast), the type and trait of an impl
// header, a bound or a where clause; or in an import's path. A generic parameter's own name is a
// declaration, not a use.
bool names_a_type(const syntax::SyntaxToken& token) {
  const std::optional<syntax::SyntaxNode> parent = token.parent();
  if (!parent) return false;
  switch (parent->kind()) {
    case syntax::SyntaxKind::PathType:
    case syntax::SyntaxKind::ImplDecl:
    case syntax::SyntaxKind::UseDecl:
    case syntax::SyntaxKind::WhereClause:
      return true;
    case syntax::SyntaxKind::GenericParam: {
      const auto declared = generic_param_name(*parent);
      return declared && declared->text_range() != token.text_range();
    }
    default:
      return false;
  }
}

// What the path ending in `token` resolves to from the token's module, its
// first segment falling back to the root.
std::optional<analysis::Definition> impl_header_type_of_token(const analysis::DefMap& map, analysis::FileId file,
                                                              const syntax::SyntaxToken& token) {
  const std::optional<analysis::ModuleId> file_module = map.module_for_file(file);
  if (!file_module) return std::nullopt;
  std::vector<std::string> segments{std::string(token.text())};
  for (std::optional<syntax::SyntaxToken> at = token;;) {
    const std::optional<syntax::SyntaxToken> separator = previous_significant(*at);
    if (!separator || separator->kind() != syntax::SyntaxKind::ColonColon) break;
    at = previous_significant(*separator);
    if (!at || at->kind() != syntax::SyntaxKind::Ident) break;
    segments.insert(segments.begin(), std::string(at->text()));
  }
  const analysis::ModuleId module = module_at_position(map, *file_module, file, token.text_range().start);
  const analysis::Definition* found = map.resolve_path(module, segments, analysis::ResolveMode::Outward);
  if (found == nullptr) return std::nullopt;
  return *found;
}


// What a name outside bodies stands in: the body owner around it (the
// file's chunk for items), else, in a declaration file, which has no
// chunk, the innermost item around it (`impl Point` of a `.kezi` file).
const analysis::Definition* container_at(const analysis::DefMap& map, analysis::FileId file, std::uint32_t offset) {
  if (const analysis::Definition* owner = innermost_body_owner(map, file, offset)) return owner;
  const std::span<const std::uint32_t> in_file = map.definitions_in_file(file);
  const analysis::Definition* best = nullptr;
  for (const std::uint32_t candidate : map.in_file_ranges_holding(file, offset)) {
    const analysis::Definition& definition = map.definitions()[in_file[candidate]];
    if (definition.range.file != file || definition.range.range.start > offset ||
        definition.range.range.end <= offset) {
      continue;
    }
    if (best == nullptr || definition.range.range.length() < best->range.range.length()) best = &definition;
  }
  return best;
}

bool is_type_like(DefinitionKind kind) {
  return kind == DefinitionKind::Struct || kind == DefinitionKind::Enum || kind == DefinitionKind::Trait ||
         kind == DefinitionKind::Module;
}

// Appends the occurrences of the project's types, traits and modules that
// `file` names in type syntax. Bodies record only the names of their
// expressions and patterns; the types of signatures, fields, impl headers,
// bounds and `let` annotations are written outside them, yet renaming a
// struct must reach every one of them. The container is the body owner the
// name stands in (the file's chunk for items), as for the names of bodies.
void collect_type_occurrences(const analysis::BaseDb& db, const analysis::DefMap& map, const Semantics& semantics,
                              analysis::FileId file, std::vector<analysis::ReferenceOccurrence>& out) {
  const auto parse = db.parse(file);
  if (!parse) return;
  // Shared by the names of the file: the segments of a long path and the
  // generic parameters around a deeply nested type are each worked out
  // once.
  Semantics::PathPrefixes prefixes;
  for (const syntax::SyntaxToken& token : parse->root.tokens()) {
    if (token.kind() != syntax::SyntaxKind::Ident || !names_a_type(token)) continue;
    // A generic parameter hides whatever definition shares its name.
    if (names_generic_parameter(token, &prefixes.generics)) continue;
    const std::optional<syntax::SyntaxNode> parent = token.parent();
    const core::TextRange range = token.text_range();
    if (parent->kind() == syntax::SyntaxKind::UseDecl) {
      // An import may name anything an item declares.
      const std::optional<analysis::Definition> imported = use_path_target(map, file, *parent, token);
      if (!imported || imported->kind == DefinitionKind::Chunk || imported->kind == DefinitionKind::Impl) continue;
      if (const analysis::Definition* owner = container_at(map, file, range.start)) {
        out.push_back(analysis::ReferenceOccurrence{imported->id, owner->id, range, file, OccurrenceKind::Read});
      }
      continue;
    }
    std::optional<analysis::Definition> target = semantics.find_def_at(file, range.start, &prefixes);
    // An impl is a definition named after its type, so its header's type
    // name answers the impl; the type is what the name resolves to.
    if (target && target->kind == DefinitionKind::Impl) target = impl_header_type_of_token(map, file, token);
    if (!target || !is_type_like(target->kind)) continue;
    // The declaration of the name itself is not a use of it.
    if (target->name_range.file == file && target->name_range.range == range) continue;
    const analysis::Definition* owner = container_at(map, file, range.start);
    if (owner == nullptr) continue;
    out.push_back(analysis::ReferenceOccurrence{target->id, owner->id, range, file, OccurrenceKind::Read});
  }
}

// The files holding a body owner, ascending: the files whose parts make up
// the index.
std::set<analysis::FileId> body_owner_files(const analysis::DefMap& map) {
  std::set<analysis::FileId> files;
  for (const analysis::Definition& owner : map.definitions()) {
    if (owns_body(owner.kind)) files.insert(owner.range.file);
  }
  // A declaration file has no chunk, and may have no function either; its
  // types are named in its impls and signatures all the same.
  for (const analysis::ModuleData& module : map.modules()) {
    if (module.file) files.insert(*module.file);
  }
  return files;
}

}  // namespace

std::optional<analysis::Definition> impl_header_type(const analysis::BaseDb& db, const analysis::DefMap& map,
                                                     analysis::FileId file, std::uint32_t offset) {
  const auto parse = db.parse(file);
  if (!parse) return std::nullopt;
  const syntax::TokenAtOffset at = parse->root.token_at_offset(offset);
  for (const std::optional<syntax::SyntaxToken>& token : {at.right, at.left}) {
    if (!token || token->kind() != syntax::SyntaxKind::Ident) continue;
    const std::optional<syntax::SyntaxNode> parent = token->parent();
    if (!parent || parent->kind() != syntax::SyntaxKind::ImplDecl) continue;
    return impl_header_type_of_token(map, file, *token);
  }
  return std::nullopt;
}

std::shared_ptr<const analysis::ReferenceIndex> build_reference_index(
    const analysis::BaseDb& db, const std::shared_ptr<const analysis::DefMap>& map,
    const std::function<bool()>& cancelled) {
  auto index = std::make_shared<analysis::ReferenceIndex>();
  const Semantics semantics(db, map);
  std::vector<analysis::ReferenceOccurrence> found;
  for (const analysis::Definition& owner : map->definitions()) {
    if (!owns_body(owner.kind)) continue;
    if (cancelled()) return nullptr;
    found.clear();
    if (!collect_body_occurrences(db, *map, semantics, owner.id, cancelled, found)) return nullptr;
    for (const analysis::ReferenceOccurrence& occurrence : found) index->insert(occurrence);
  }
  for (analysis::FileId file : body_owner_files(*map)) {
    if (cancelled()) return nullptr;
    found.clear();
    collect_type_occurrences(db, *map, semantics, file, found);
    for (const analysis::ReferenceOccurrence& occurrence : found) index->insert(occurrence);
  }
  index->normalize();
  return index;
}

namespace {

// Two independent 64-bit mixes of a stream of numbers.
class ShapeDigest {
 public:
  void add(std::uint64_t value) {
    a_ = mix(a_ ^ value);
    b_ = mix(b_ + value * 0xff51afd7ed558ccdULL);
  }
  void add(std::string_view text) {
    add(text.size());
    add(std::hash<std::string_view>{}(text));
  }
  template <class Id>
  void add(const std::optional<Id>& id) {
    add(id ? std::uint64_t{id->value} + 1 : 0);
  }
  std::array<std::uint64_t, 2> finish() const { return {a_, b_}; }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  std::uint64_t a_ = 0x243f6a8885a308d3ULL;
  std::uint64_t b_ = 0x13198a2e03707344ULL;
};

// Everything of the map that the occurrences of a file's bodies can
// depend on, apart from where items stand: each definition's identity,
// kind, place in the modules, owner, flags, file and position-free
// fingerprint (its name and signature), and every module's names and
// scopes. A file's own items stand where its text puts them, and a part
// is only reused for the same text.
std::array<std::uint64_t, 2> map_shape(const analysis::DefMap& map) {
  ShapeDigest digest;
  digest.add(map.definitions().size());
  for (const analysis::Definition& d : map.definitions()) {
    digest.add(d.id.value);
    digest.add(static_cast<std::uint64_t>(d.kind));
    digest.add(d.module.value);
    digest.add(d.owner);
    digest.add(d.target_module);
    digest.add(static_cast<std::uint64_t>(d.visibility));
    digest.add(static_cast<std::uint64_t>(d.function_kind));
    digest.add(d.declaration ? 1 : 0);
    digest.add(d.range.file.value);
    digest.add(d.fingerprint.words[0]);
    digest.add(d.fingerprint.words[1]);
    digest.add(std::string_view(d.name));
  }
  digest.add(map.modules().size());
  for (const analysis::ModuleData& module : map.modules()) {
    digest.add(module.id.value);
    digest.add(module.parent);
    digest.add(module.file);
    digest.add(module.name ? std::string_view(*module.name) : std::string_view("\xff"));
    digest.add(module.scope.size());
    for (const auto& [name, ids] : module.scope) {
      digest.add(std::string_view(name));
      digest.add(ids.size());
      for (analysis::DefId id : ids) digest.add(id.value);
    }
    digest.add(module.children.size());
    for (const auto& [name, child] : module.children) {
      digest.add(std::string_view(name));
      digest.add(child.value);
    }
  }
  digest.add(map.members().size());
  for (const auto& [owner, members] : map.members()) {
    digest.add(owner.value);
    digest.add(members.size());
    for (analysis::DefId member : members) digest.add(member.value);
  }
  return digest.finish();
}

}  // namespace

std::vector<std::shared_ptr<const analysis::ReferenceFilePart>> project_reference_parts(
    const analysis::BaseDb& db, analysis::ProjectId project, const std::shared_ptr<const analysis::DefMap>& map,
    const std::function<bool(analysis::FileId)>& wanted) {
  // The body owners of each file, in map order; a part is made from them
  // exactly as the whole index is.
  std::map<analysis::FileId, std::vector<analysis::DefId>> owners;
  for (const analysis::Definition& owner : map->definitions()) {
    if (owns_body(owner.kind)) owners[owner.range.file].push_back(owner.id);
  }
  for (const analysis::FileId file : body_owner_files(*map)) owners.try_emplace(file);
  const std::array<std::uint64_t, 2> shape = map_shape(*map);
  const Semantics semantics(db, map);
  const std::function<bool()> never = [] { return false; };
  std::vector<std::shared_ptr<const analysis::ReferenceFilePart>> parts;
  parts.reserve(owners.size());
  for (const auto& [file, file_owners] : owners) {
    if (wanted && !wanted(file)) continue;
    if (auto cached = db.cached_reference_part(project, file); cached && cached->map_shape == shape) {
      parts.push_back(std::move(cached));
      continue;
    }
    auto part = std::make_shared<analysis::ReferenceFilePart>();
    part->map_shape = shape;
    for (analysis::DefId owner : file_owners) {
      (void)collect_body_occurrences(db, *map, semantics, owner, never, part->occurrences);
    }
    collect_type_occurrences(db, *map, semantics, file, part->occurrences);
    analysis::normalize_occurrences(part->occurrences);
    db.cache_reference_part(project, file, part);
    parts.push_back(std::move(part));
  }
  return parts;
}

std::shared_ptr<const analysis::ReferenceIndex> build_reference_index_cancellable(
    std::shared_ptr<const analysis::BaseDb> db, std::shared_ptr<const analysis::DefMap> map,
    const analysis::CancelFlag& cancel) {
  return build_reference_index(*db, map, [&cancel] { return cancel->load(std::memory_order_acquire); });
}

void install_reference_index_builder() {
  analysis::ReferenceIndex::install_builder(&build_reference_index_cancellable);
}

}  // namespace kez::ide
