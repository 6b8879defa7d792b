/*
 * Decides where a method may be used by pairing it with a module and a `pub` flag, then walking up
 * the module tree from the place of use. `method_callable_from` takes that pair from the method's
 * own definition, while `private_path_method` takes it from `method_named_by_path`, which picks
 * the pair by how the name was reached. Both end in `module_within`, and both raise no objection
 * when a lookup finds nothing.
 */
#include "server/analysis/method_visibility.hpp"

namespace kez::analysis {

bool module_within(const DefMap& map, ModuleId from, ModuleId module) {
  std::optional<ModuleId> at = from;
  // Bounded by the number of modules, so a malformed parent chain cannot loop.
  for (std::size_t steps = 0; at && steps <= map.modules().size(); ++steps) {
    // Testing before climbing makes a module lie within itself: from `a::b`, module `a` matches on
    // the second pass, but from `a`, module `a::b` never does.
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
  // When the index has no data for the impl, the method falls through to the module test below, as
  // an inherent one does.
  if (const ImplementationData* data = members.implementation(impl->id); data && (data->trait_id || data->builtin)) {
    return true;
  }
  return module_within(map, from, found->module);
}

std::optional<PathMethod> method_named_by_path(const DefMap& map, const MemberIndex& members, DefId owner,
                                               std::string_view name) {
  const Definition* type = map.definition(owner);
  if (type == nullptr) return std::nullopt;
  if (type->kind == DefinitionKind::Trait) {
    const auto declared = members.trait_members.find(owner);
    if (declared == members.trait_members.end()) return std::nullopt;
    for (DefId member : declared->second) {
      const Definition* method = map.definition(member);
      if (method != nullptr && method->name == name) {
        return PathMethod{member, type->module, type->visibility == Visibility::Public};
      }
    }
    return std::nullopt;
  }
  std::optional<PathMethod> found;
  std::vector<DefId> traits;
  members.for_each_impl_of_type(owner, [&](const ImplementationData& impl) {
    if (impl.trait_id) traits.push_back(*impl.trait_id);
    for (DefId entry : impl.entries) {
      const Definition* method = map.definition(entry);
      if (method != nullptr && method->name == name) {
        // There is no early exit, so a later impl overwrites an earlier match.
        found = PathMethod{entry, method->module, method->visibility == Visibility::Public};
      }
    }
  });
  // An impl's method wins even when it is private, so a public trait default cannot hide the
  // refusal.
  if (found) return found;
  for (DefId trait : traits) {
    const Definition* trait_def = map.definition(trait);
    const auto declared = members.trait_members.find(trait);
    if (trait_def == nullptr || declared == members.trait_members.end()) continue;
    for (DefId member : declared->second) {
      const Definition* method = map.definition(member);
      // A method the trait merely requires has no body to reach and is skipped; here the first
      // matching trait wins, in the order the impls were visited.
      if (method != nullptr && method->name == name && method->function_kind == FunctionKind::TraitProvided) {
        return PathMethod{member, type->module, trait_def->visibility == Visibility::Public};
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> private_path_method(const DefMap& map, const MemberIndex& members, ModuleId from,
                                               DefId owner, std::string_view name) {
  const std::optional<PathMethod> method = method_named_by_path(map, members, owner, name);
  // An empty result means either that no method was found or that access is allowed, so callers
  // cannot take it as proof that the method exists.
  if (!method || method->is_public || module_within(map, from, method->module)) return std::nullopt;
  const std::optional<std::string> where = map.module_path(method->module);
  return "`" + std::string(name) + "` is private to " + (where ? "module `" + *where + "`" : "crate root");
}

}  // namespace kez::analysis
