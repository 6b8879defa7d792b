#pragma once
// Call and type hierarchies. A prepared item names a definition; the
// follow-up queries receive it back from the editor and trust only its
// project and definition id. Type edges come from the project's member
// index (which types implement which traits).
#include <optional>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/records.hpp"

namespace kez::ide {

// A function or method at the position; its call ranges are empty.
std::optional<CallHierarchyItem> call_hierarchy_prepare(const Analysis& analysis, const ProjectPosition& position);

// A struct, enum, trait or impl at the position.
std::optional<TypeHierarchyItem> type_hierarchy_prepare(const Analysis& analysis, const ProjectPosition& position);
// The named project types that implement the item's trait, in the order of
// the member index's implementations; a type implementing it twice appears
// twice. Empty for anything but a trait.
std::vector<TypeHierarchyItem> type_hierarchy_subtypes(const Analysis& analysis, const TypeHierarchyItem& item);
// Every trait implemented by the item's type; for an impl, by the impl's
// self type. The items carry the trait kind.
std::vector<TypeHierarchyItem> type_hierarchy_supertypes(const Analysis& analysis, const TypeHierarchyItem& item);

}  // namespace kez::ide
