/*
 * Answers an inlay-hint request by turning the type hints of the ide layer into protocol objects.
 * The answer function resolves the URI to a file, its indexed text and its project, replying early
 * when one is lacking, then filters the hints by offset, converts them label part by label part
 * and sorts them. A part whose type has a known place gets a command that opens it. Places in the
 * standard library go through a table that lives for one request.
 */
#include "server/lsp/inlay_hints.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "server/ide/inlay_hints.hpp"
#include "server/lsp/hover.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

// The reference points into the map, whose nodes stay put when later keys are added, so it holds
// as long as the table does. An empty answer is stored like a found one.
const std::optional<Location>& StdLocationTable::get(const std::string& path, core::TextRange range) {
  auto key = std::make_tuple(path, range.start, range.end);
  auto it = found_.find(key);
  if (it == found_.end()) it = found_.emplace(std::move(key), lookup_(path, range)).first;
  return it->second;
}

namespace {

std::optional<Location> target_location(Server& server, const ide::TypeHintTarget& target, StdLocationTable& table) {
  if (const auto* file = std::get_if<ide::TypeHintTarget::File>(&target.value)) {
    return server.ref_to_location(file->file, file->range);
  }
  // A target that is not a File has to be a Standard here; std::get throws on anything else.
  const auto& standard = std::get<ide::TypeHintTarget::Standard>(target.value);
  return table.get(standard.path, standard.range);
}

InlayHintLabelPart convert_part(Server& server, const ide::TypeHintLabelPart& part, StdLocationTable& table) {
  InlayHintLabelPart out;
  out.value = part.text;
  if (part.tooltip) {
    const ide::TypeHintTooltip& tooltip = *part.tooltip;
    out.tooltip = MarkupContent{"markdown",
                                render_signature_markdown(tooltip.context, tooltip.signature, tooltip.documentation)};
  }
  if (!part.target) return out;
  // A target whose place can't be found leaves the part with its text and tooltip but no command.
  if (std::optional<Location> location = target_location(server, *part.target, table)) {
    // The command carries the place instead of the part's own `location`,
    // which clients would otherwise resolve by themselves.
    Json argument = {{"range", to_json(location->range)}, {"uri", location->uri}};
    out.command = Command{"Go to type definition", "kez.openLocation", std::vector<Json>{std::move(argument)}};
  }
  return out;
}

}  // namespace

void answer_inlay_hint(Server& server, const RequestId& id, const TextDocumentRangeParams& params) {
  const std::optional<FileId> file = server.file_id_for_uri(params.uri);
  if (!file) {
    server.send_result(id, nullptr);
    return;
  }
  const ide::Analysis snapshot = server.snapshot();
  const std::optional<IndexedText> indexed = server.source_line_index(*file);
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  const auto project = server.file_projects().find(*file);
  if (project == server.file_projects().end()) {
    server.send_result(id, Json::array());
    return;
  }
  const std::uint32_t start = to_offset(*indexed, params.range.start);
  const std::uint32_t end = to_offset(*indexed, params.range.end);
  const std::size_t length = indexed->text->size();

  StdLocationTable table([&server](std::string_view path, core::TextRange range) {
    return server.std_target_location(path, range.start, range.end);
  });
  std::vector<InlayHint> hints;
  for (const ide::TypeHint& hint : ide::inlay_hints(snapshot, project->second, *file)) {
    // Both ends are kept, and so is a hint at the very end of the text. The length check keeps
    // to_position from getting an offset beyond the text.
    if (hint.offset < start || hint.offset > end || hint.offset > length) continue;
    std::vector<InlayHintLabelPart> label;
    label.reserve(hint.label_parts.size() + 1);
    // The separator is a part of its own, with no tooltip or command, so only the type's own parts
    // react to the user.
    label.push_back(InlayHintLabelPart{": ", std::nullopt, std::nullopt, std::nullopt});
    for (const ide::TypeHintLabelPart& part : hint.label_parts) label.push_back(convert_part(server, part, table));
    InlayHint converted;
    converted.position = to_position(*indexed, hint.offset);
    converted.label = std::move(label);
    // Kind 1 is the protocol's value for a type hint.
    converted.kind = 1;
    converted.padding_left = true;
    hints.push_back(std::move(converted));
  }
  // Hints at the same position keep the order in which the ide layer gave them.
  std::stable_sort(hints.begin(), hints.end(), [](const InlayHint& a, const InlayHint& b) {
    return std::tie(a.position.line, a.position.character) < std::tie(b.position.line, b.position.character);
  });
  server.send_result(id, to_json(hints));
}

}  // namespace kez::lsp
