#include "server/ide/reference_index.hpp"

#include <map>
#include <optional>
#include <utility>

#include "server/analysis/body.hpp"
#include "server/analysis/infer.hpp"
#include "server/analysis/scope.hpp"
#include "server/ide/records.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {

using analysis::DefinitionKind;
using analysis::Expr;
using analysis::ExprId;
using analysis::NameRefId;
using analysis::OccurrenceKind;

namespace {

// What the expressions of one body say about some of its name references:
// how they access what they name, and which definition inference found for
// a callee.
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
                                                const analysis::DefMap& map, const Semantics& semantics) {
  if (auto it = marks.member_target.find(id.value); it != marks.member_target.end()) return it->second;
  if (inferred != nullptr) {
    if (const analysis::MemberResolution* member = inferred->member_resolution(id)) {
      if (const analysis::DefId* def = member->origin.def(); def && map.definition(*def) != nullptr) return *def;
    }
  }
  if (auto definition = semantics.find_def_at(range.file, range.start)) return definition->id;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const analysis::ReferenceIndex> build_reference_index(
    const analysis::BaseDb& db, const std::shared_ptr<const analysis::DefMap>& map,
    const std::function<bool()>& cancelled) {
  auto index = std::make_shared<analysis::ReferenceIndex>();
  const Semantics semantics(db, map);
  for (const analysis::Definition& owner : map->definitions()) {
    if (!owns_body(owner.kind)) continue;
    if (cancelled()) return nullptr;
    const auto body = db.body_with_source_map(owner.id);
    const auto resolution = db.local_resolution(owner.id);
    if (!body || !body->body || !body->source_map || !resolution || !resolution->resolution) continue;
    // Without inference only the names themselves say what they denote.
    const std::shared_ptr<const analysis::InferenceResult> inferred = db.infer(owner.id);
    const BodyMarks marks = mark_body(*body->body, inferred.get(), *map);

    const analysis::BodySourceMap& source_map = *body->source_map;
    for (std::uint32_t i = 0; i < body->body->name_refs.size(); ++i) {
      if (cancelled()) return nullptr;
      const NameRefId id(i);
      // Locals and names a scope stopped at are not the project's.
      if (!resolution->resolution->target(id).get<analysis::LocalTarget::NotLocal>()) continue;
      // A name the source lacks sits at a zero-width place that names
      // nothing.
      if (i >= source_map.name_ref_ranges.size() || !body->body->name_ref(id).name) continue;
      const analysis::SourceRange range = source_map.name_ref_range(id);
      const auto target = reference_target(id, range, marks, inferred.get(), *map, semantics);
      if (!target) continue;
      const auto access = marks.access.find(i);
      index->insert(analysis::ReferenceOccurrence{*target, owner.id, core::TextRange(range.start, range.end), range.file,
                                                  access == marks.access.end() ? OccurrenceKind::Read : access->second});
    }
  }
  index->normalize();
  return index;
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
