#include "server/analysis/method_visibility.hpp"

namespace kez::analysis {

bool module_within(const DefMap& map, ModuleId from, ModuleId module) {
  std::optional<ModuleId> at = from;
  // Bounded by the number of modules, so a malformed parent chain cannot loop.
  for (std::size_t steps = 0; at && steps <= map.modules().size(); ++steps) {
    if (*at == module) return true;
    const ModuleData* data = map.module(*at);
    at = data != nullptr ? data->parent : std::nullopt;
  }
  return false;
}

bool method_callable_from(const DefMap& map, const MemberIndex& members, ModuleId from, DefId method) {
  const Definition* found = map.definition(method);
  if (found == nullptr || found->kind != DefinitionKind::Method || found->visibility == Visibility::Public ||
      !found->owner) {
    return true;
  }
  const Definition* impl = map.definition(*found->owner);
  if (impl == nullptr || impl->kind != DefinitionKind::Impl) return true;
  for (const ImplementationData& data : members.implementations) {
    if (data.def == impl->id && (data.trait_id || data.builtin)) return true;
  }
  return module_within(map, from, found->module);
}

}  // namespace kez::analysis
