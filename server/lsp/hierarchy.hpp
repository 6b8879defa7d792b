#pragma once
// The call and type hierarchies. A prepared item travels to the editor with
// `data` naming its project and definition, and comes back with each
// follow-up request; only that data, the item's URI and its selection range
// are read back.
#include <cstdint>
#include <optional>

#include "server/analysis/ids.hpp"
#include "server/ide/records.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

struct HierarchyData {
  analysis::ProjectId project;
  analysis::DefId target;
  friend bool operator==(const HierarchyData&, const HierarchyData&) = default;
};

// {"project":P,"target":D}.
Json hierarchy_data_to_json(const HierarchyData& data);
// Only an object whose "project" and "target" are both integers from 0
// below 2^32; floats, negative numbers and anything else give none.
std::optional<HierarchyData> hierarchy_data_from_json(const std::optional<Json>& data);

// Items the editor can show: none when the file has no URI or text. Call
// items always carry the function kind (12), methods too.
std::optional<HierarchyItem> call_hierarchy_item_to_lsp(Server& server, const ide::CallHierarchyItem& item);
std::optional<HierarchyItem> type_hierarchy_item_to_lsp(Server& server, const ide::TypeHierarchyItem& item,
                                                        std::uint32_t symbol_kind);

// Prepares answer an array of one item or null; the follow-ups answer an
// array, empty when the item no longer resolves.
void answer_call_hierarchy_prepare(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
// Callers as `from` and callees as `to`, each with the call sites as
// `fromRanges`; one whose sites cannot be shown is left out.
void answer_call_hierarchy_incoming(Server& server, const RequestId& id, const HierarchyItemParams& params);
void answer_call_hierarchy_outgoing(Server& server, const RequestId& id, const HierarchyItemParams& params);
void answer_type_hierarchy_prepare(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
void answer_type_hierarchy_subtypes(Server& server, const RequestId& id, const HierarchyItemParams& params);
void answer_type_hierarchy_supertypes(Server& server, const RequestId& id, const HierarchyItemParams& params);

}  // namespace kez::lsp
