/*
 * Answers call-hierarchy and type-hierarchy queries over an analysis snapshot. A prepare function
 * turns a cursor position into an item holding a definition id and its project, and the follow-up
 * functions look that id up again in the project's data, so nothing is remembered here between
 * calls. Call edges come from the reference index, while subtypes and supertypes come from the
 * impls listed in the member index. When a lookup fails, prepare yields no item and the follow-ups
 * yield an empty list.
 */
#include "server/ide/hierarchy.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "server/analysis/member_index.hpp"
#include "server/analysis/reference_index.hpp"
#include "server/ide/definitions.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {

namespace {

using analysis::DefinitionKind;

// The range is that of the definition's name, not of its body. A prepared item has no call ranges;
// only items returned as edges carry them.
CallHierarchyItem call_item(const analysis::Definition& definition, ProjectId project,
                            std::vector<CallSite> call_ranges = {}) {
  return CallHierarchyItem{definition.name, std::move(call_ranges), definition.name_range.range, project,
                           definition.id,   definition.name_range.file,  definition.kind};
}

enum class CallDirection : std::uint8_t { Incoming, Outgoing };

// Incoming: the calls naming the item, grouped by the body they stand in.
// Outgoing: the calls the item's body makes, grouped by what they call.
std::vector<CallHierarchyItem> call_edges(const Analysis& analysis, const CallHierarchyItem& item,
                                          CallDirection direction) {
  std::vector<CallHierarchyItem> out;
  const auto map = analysis.db().project_def_map(item.project);
  // An id the project's map does not know ends the query before the reference index is requested.
  if (!map || map->definition(item.definition) == nullptr) return out;
  const auto index = analysis.db().project_reference_index(item.project);
  if (!index) return out;
  const bool incoming = direction == CallDirection::Incoming;
  // The item is looked up at one end of a call and grouped by the other. If f calls g twice,
  // incoming on g reads the list under target g and groups by container f, giving one item f with
  // two sites; outgoing on f reads container f and groups by target g.
  const auto& lists = incoming ? index->by_target() : index->by_container();
  const auto list = lists.find(item.definition);
  if (list == lists.end()) return out;

  // The ordered map makes the answer follow definition ids, whatever the order of the occurrences.
  std::map<DefId, std::vector<CallSite>> groups;
  for (const analysis::ReferenceOccurrence& occurrence : list->second) {
    if (occurrence.kind != analysis::OccurrenceKind::Call) continue;
    groups[incoming ? occurrence.container : occurrence.target].push_back(CallSite{occurrence.range, occurrence.file});
  }
  const auto site_key = [](const CallSite& site) { return std::tuple(site.file, site.range.start, site.range.end); };
  for (auto& [id, sites] : groups) {
    const analysis::Definition* definition = map->definition(id);
    // A group whose other end has no definition in this map is dropped with its sites.
    if (definition == nullptr) continue;
    // Sorting must come before unique, which removes only neighbouring equals: sites in one file
    // at 40, 10, 40 become 10, 40, 40 and then 10, 40.
    std::stable_sort(sites.begin(), sites.end(),
                     [&](const CallSite& a, const CallSite& b) { return site_key(a) < site_key(b); });
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    out.push_back(call_item(*definition, item.project, std::move(sites)));
  }
  return out;
}

TypeHierarchyItem type_item(const analysis::Definition& definition, ProjectId project, DefinitionKind kind) {
  return TypeHierarchyItem{definition.name, definition.name_range.range, project, definition.id,
                           definition.name_range.file, kind};
}

// The project's map and the member index cached for it; no index without a
// map.
struct ProjectTypes {
  // Lookups return raw pointers into the map, so this shared ownership must last as long as they
  // are used.
  std::shared_ptr<const analysis::DefMap> map;
  std::shared_ptr<const analysis::MemberIndex> members;
};

std::optional<ProjectTypes> project_types(const Analysis& analysis, ProjectId project) {
  auto map = analysis.db().project_def_map(project);
  if (!map) return std::nullopt;
  // The index is built from or matched to this same map, so the map may be moved into the result
  // only after this call.
  auto members = analysis.db().member_index_for_map(analysis::DefMapKey{analysis::kProjectMap, project.value}, map);
  if (!members) return std::nullopt;
  return ProjectTypes{std::move(map), std::move(members)};
}

// The definition a named self type stands for; none for every other type.
std::optional<DefId> named_definition(const analysis::Ty& ty) {
  // The kind is checked first because named() is meant for named types only.
  if (!ty.is(analysis::TyKind::Named)) return std::nullopt;
  return ty.named().def;
}

}  // namespace

std::optional<CallHierarchyItem> call_hierarchy_prepare(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  if (!data) return std::nullopt;
  const auto definition = definition_at(analysis, position.file, position.offset, *data);
  if (!definition) return std::nullopt;
  // Only functions and methods can start a call hierarchy; a cursor on any other definition yields
  // none.
  if (definition->kind != DefinitionKind::Function && definition->kind != DefinitionKind::Method) return std::nullopt;
  return call_item(*definition, position.project);
}

std::vector<CallHierarchyItem> call_hierarchy_incoming(const Analysis& analysis, const CallHierarchyItem& item) {
  return call_edges(analysis, item, CallDirection::Incoming);
}

std::vector<CallHierarchyItem> call_hierarchy_outgoing(const Analysis& analysis, const CallHierarchyItem& item) {
  return call_edges(analysis, item, CallDirection::Outgoing);
}

std::optional<TypeHierarchyItem> type_hierarchy_prepare(const Analysis& analysis, const ProjectPosition& position) {
  const auto data = semantic_query_data(analysis, position);
  if (!data) return std::nullopt;
  const Semantics semantics(analysis.db(), data->def_map);
  const auto definition = semantics.find_def_at(position.file, position.offset);
  if (!definition) return std::nullopt;
  switch (definition->kind) {
    case DefinitionKind::Struct:
    case DefinitionKind::Enum:
    case DefinitionKind::Trait:
    // An impl is accepted as a starting point too; the supertypes query later swaps it for its
    // self type.
    case DefinitionKind::Impl:
      return type_item(*definition, position.project, definition->kind);
    default:
      return std::nullopt;
  }
}

std::vector<TypeHierarchyItem> type_hierarchy_subtypes(const Analysis& analysis, const TypeHierarchyItem& item) {
  std::vector<TypeHierarchyItem> out;
  const auto types = project_types(analysis, item.project);
  if (!types) return out;
  for (const analysis::ImplementationData& impl : types->members->implementations) {
    // An impl without a trait has an empty trait_id, which never equals an id, so it is skipped
    // here as well.
    if (impl.trait_id != item.definition) continue;
    const auto self = named_definition(impl.self_ty);
    if (!self) continue;
    if (const analysis::Definition* definition = types->map->definition(*self)) {
      // The entry is the implementing type, not the impl, one for each matching impl in index
      // order.
      out.push_back(type_item(*definition, item.project, definition->kind));
    }
  }
  return out;
}

std::vector<TypeHierarchyItem> type_hierarchy_supertypes(const Analysis& analysis, const TypeHierarchyItem& item) {
  std::vector<TypeHierarchyItem> out;
  const auto types = project_types(analysis, item.project);
  if (!types) return out;
  DefId type = item.definition;
  // An impl stands for its self type: its supertypes are every trait that
  // type implements, not only the one this impl names.
  const analysis::Definition* asked = types->map->definition(type);
  // A struct, enum or trait id, or one the map does not know, goes on to the search unchanged.
  if (asked != nullptr && asked->kind == DefinitionKind::Impl) {
    const analysis::ImplementationData* own = nullptr;
    for (const analysis::ImplementationData& impl : types->members->implementations) {
      if (impl.def == type) {
        own = &impl;
        break;
      }
    }
    // With `impl A for S` and `impl B for S`, asking from the first makes S the searched type, so
    // both A and B are returned. An impl whose self type is not a named one has no supertypes.
    const auto self = own ? named_definition(own->self_ty) : std::nullopt;
    if (!self) return out;
    type = *self;
  }
  for (const analysis::ImplementationData& impl : types->members->implementations) {
    // The trait check guards the dereference below. A self type that is not named gives an empty
    // optional, which differs from every id and is skipped too.
    if (!impl.trait_id || named_definition(impl.self_ty) != type) continue;
    if (const analysis::Definition* trait = types->map->definition(*impl.trait_id)) {
      out.push_back(type_item(*trait, item.project, DefinitionKind::Trait));
    }
  }
  return out;
}

}  // namespace kez::ide
