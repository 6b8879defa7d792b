#pragma once
// Call and type hierarchies. A prepared item names a definition; the
// follow-up queries receive it back from the editor and trust only its
// project and definition id. Call edges come from the project's reference
// index (the calls each body makes), type edges from its member index
// (which types implement which traits).
#include <optional>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/records.hpp"

namespace kez::ide {

// A function or method at the position; its call ranges are empty.
std::optional<CallHierarchyItem> call_hierarchy_prepare(const Analysis& analysis, const ProjectPosition& position);
// The definitions whose bodies call the item (functions, methods, and file
// chunks for top-level code), and those the item's body calls; by
// definition id, each with its call sites sorted by file, start and end.
std::vector<CallHierarchyItem> call_hierarchy_incoming(const Analysis& analysis, const CallHierarchyItem& item);
std::vector<CallHierarchyItem> call_hierarchy_outgoing(const Analysis& analysis, const CallHierarchyItem& item);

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
