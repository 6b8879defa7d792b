/*
 * Answers the six call and type hierarchy requests by translating between protocol items and the
 * analysis queries. A prepare request turns a cursor position into one item whose `data` holds its
 * project and definition ids. A follow-up takes such an item back, checks it with
 * `read_sent_item`, rebuilds the query's input from it, and converts each found item the same way,
 * so an answer can itself be sent in the next follow-up. Items that fail to convert are dropped,
 * and every path through a handler sends exactly one result.
 */
#include "server/lsp/hierarchy.hpp"

#include <string>
#include <utility>
#include <vector>

#include "server/ide/hierarchy.hpp"
#include "server/lsp/server.hpp"
#include "server/lsp/workspace_symbols.hpp"

namespace kez::lsp {

namespace {

using analysis::DefinitionKind;

// What every follow-up request rebuilds from the item sent back: the
// definition it names, in the project its file still belongs to.
struct SentItem {
  std::string name;
  core::TextRange range;
  HierarchyData data;
  FileId file;
};

// Resolves in order the URI, the `data` object and the file's current project, and gives none at
// the first that fails; the callers then answer an empty array.
std::optional<SentItem> read_sent_item(Server& server, const HierarchyItem& item) {
  const auto file = server.file_id_for_uri(item.uri);
  if (!file) return std::nullopt;
  const auto data = hierarchy_data_from_json(item.data);
  if (!data) return std::nullopt;
  const auto project = server.file_projects().find(*file);
  // The ids are only used while the file still belongs to the project they were issued for. An
  // item carrying project 1 for a file now in project 0 stops here, so its target is not looked up
  // in the wrong project.
  if (project == server.file_projects().end() || project->second != data->project) return std::nullopt;
  // A selection range that cannot be converted does not reject the item: it becomes the empty
  // range 0 to 0, and `data` still names the definition.
  const core::TextRange range = server.text_range_for_file(*file, item.selection_range).value_or(core::TextRange(0, 0));
  return SentItem{item.name, range, *data, *file};
}

// The name's range serves as both the full and the selection range, which keeps the second inside
// the first as the protocol requires. The two empty optionals leave out the optional members
// between kind and URI.
std::optional<HierarchyItem> item_to_lsp(Server& server, std::string name, std::uint32_t kind, FileId file,
                                         core::TextRange range, HierarchyData data) {
  auto uri = server.uri_for_file(file);
  if (!uri) return std::nullopt;
  const auto converted = server.range_for_file(file, range);
  if (!converted) return std::nullopt;
  return HierarchyItem{std::move(name), kind, std::nullopt, std::nullopt, std::move(*uri), *converted, *converted,
                       hierarchy_data_to_json(data)};
}

using CallQuery = std::vector<ide::CallHierarchyItem> (*)(const ide::Analysis&, const ide::CallHierarchyItem&);

// Each found item with the call sites that connect it to the asked one;
// none when the item or every one of its sites fails to convert.
template <class Call>
std::optional<Call> call_to_lsp(Server& server, const ide::CallHierarchyItem& found) {
  auto converted = call_hierarchy_item_to_lsp(server, found);
  if (!converted) return std::nullopt;
  std::vector<Range> ranges;
  for (const ide::CallSite& site : found.call_ranges) {
    // Sites are converted against their own file, not the found item's, and one that fails is
    // skipped without losing the others.
    if (!server.uri_for_file(site.file)) continue;
    if (auto range = server.range_for_file(site.file, site.range)) ranges.push_back(*range);
  }
  // This also drops an item that came with no call sites at all.
  if (ranges.empty()) return std::nullopt;
  return Call{std::move(*converted), std::move(ranges)};
}

// `Call` and `query` must be chosen together: the type decides whether the found item is written
// as the caller or the callee, the query which of the two is searched for. `Call` has to be an
// aggregate of the item followed by its ranges.
template <class Call>
void answer_call_follow_up(Server& server, const RequestId& id, const HierarchyItemParams& params, CallQuery query) {
  Json out = Json::array();
  const ide::Analysis snapshot = server.snapshot();
  if (auto sent = read_sent_item(server, params.item)) {
    // The kind is always Function, as in the items sent out, so a method comes back as a function
    // too.
    const ide::CallHierarchyItem item{sent->name, {}, sent->range, sent->data.project, sent->data.target, sent->file,
                                      DefinitionKind::Function};
    for (const ide::CallHierarchyItem& found : query(snapshot, item)) {
      if (auto call = call_to_lsp<Call>(server, found)) out.push_back(to_json(*call));
    }
  }
  server.send_result(id, std::move(out));
}

using TypeQuery = std::vector<ide::TypeHierarchyItem> (*)(const ide::Analysis&, const ide::TypeHierarchyItem&);

// `sent_kind` is what the rebuilt item claims to be (the queries do not
// read it); `answer_kind` the symbol kind of every item answered.
void answer_type_follow_up(Server& server, const RequestId& id, const HierarchyItemParams& params, TypeQuery query,
                           DefinitionKind sent_kind, std::uint32_t answer_kind) {
  // Starting from an empty array means an item that fails to resolve is answered with `[]`, not
  // null.
  Json out = Json::array();
  const ide::Analysis snapshot = server.snapshot();
  if (auto sent = read_sent_item(server, params.item)) {
    const ide::TypeHierarchyItem item{sent->name,        sent->range, sent->data.project, sent->data.target,
                                      sent->file, sent_kind};
    for (const ide::TypeHierarchyItem& found : query(snapshot, item)) {
      if (auto converted = type_hierarchy_item_to_lsp(server, found, answer_kind)) out.push_back(to_json(*converted));
    }
  }
  server.send_result(id, std::move(out));
}

}  // namespace

Json hierarchy_data_to_json(const HierarchyData& data) {
  return Json{{"project", data.project.value}, {"target", data.target.value}};
}

// The object check comes first because members are then looked up by name; extra members are
// ignored and their order is free.
std::optional<HierarchyData> hierarchy_data_from_json(const std::optional<Json>& data) {
  if (!data || !data->is_object()) return std::nullopt;
  const auto project = data->find("project");
  const auto target = data->find("target");
  if (project == data->end() || target == data->end()) return std::nullopt;
  const auto project_id = u32_of(*project);
  const auto target_id = u32_of(*target);
  if (!project_id || !target_id) return std::nullopt;
  return HierarchyData{analysis::ProjectId(*project_id), analysis::DefId(*target_id)};
}

std::optional<HierarchyItem> call_hierarchy_item_to_lsp(Server& server, const ide::CallHierarchyItem& item) {
  return item_to_lsp(server, item.name, symbol_kind(DefinitionKind::Function), item.file, item.range,
                     HierarchyData{item.project, item.definition});
}

std::optional<HierarchyItem> type_hierarchy_item_to_lsp(Server& server, const ide::TypeHierarchyItem& item,
                                                        std::uint32_t kind) {
  return item_to_lsp(server, item.name, kind, item.file, item.range, HierarchyData{item.project, item.definition});
}

void answer_call_hierarchy_prepare(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  const ide::Analysis snapshot = server.snapshot();
  // Each step runs only if the one before gave a value, so an unplaced position, a symbol without
  // a hierarchy and a failed conversion all end in the same null answer.
  const auto item = position ? ide::call_hierarchy_prepare(snapshot, *position) : std::nullopt;
  const auto converted = item ? call_hierarchy_item_to_lsp(server, *item) : std::nullopt;
  if (!converted) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, Json::array({to_json(*converted)}));
}

void answer_call_hierarchy_incoming(Server& server, const RequestId& id, const HierarchyItemParams& params) {
  answer_call_follow_up<CallHierarchyIncomingCall>(server, id, params, ide::call_hierarchy_incoming);
}

void answer_call_hierarchy_outgoing(Server& server, const RequestId& id, const HierarchyItemParams& params) {
  answer_call_follow_up<CallHierarchyOutgoingCall>(server, id, params, ide::call_hierarchy_outgoing);
}

void answer_type_hierarchy_prepare(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  const ide::Analysis snapshot = server.snapshot();
  const auto item = position ? ide::type_hierarchy_prepare(snapshot, *position) : std::nullopt;
  // Here the kind comes from the item found, so a trait, a struct and an impl are told apart; the
  // follow-ups use one fixed kind instead.
  const auto converted = item ? type_hierarchy_item_to_lsp(server, *item, symbol_kind(item->kind)) : std::nullopt;
  if (!converted) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, Json::array({to_json(*converted)}));
}

// The item asked about is taken as a trait and every answer is labelled a struct, whatever kind
// the editor sent back.
void answer_type_hierarchy_subtypes(Server& server, const RequestId& id, const HierarchyItemParams& params) {
  answer_type_follow_up(server, id, params, ide::type_hierarchy_subtypes, DefinitionKind::Trait,
                        symbol_kind(DefinitionKind::Struct));
}

// The mirror of subtypes: the item is taken as a struct, and every answer is labelled a trait.
void answer_type_hierarchy_supertypes(Server& server, const RequestId& id, const HierarchyItemParams& params) {
  answer_type_follow_up(server, id, params, ide::type_hierarchy_supertypes, DefinitionKind::Struct,
                        symbol_kind(DefinitionKind::Trait));
}

}  // namespace kez::lsp
