/*
 * Converts engine completion items to protocol items and answers the two completion requests. A
 * completion request is resolved to a position and an indexed text, the engine runs on a snapshot,
 * and each item goes through the conversion, which picks its kind, sort key, insert text and
 * edits. An item with a resolve target carries a file and name range as data; the editor sends
 * them back in the resolve request, where they are checked and matched against the project's
 * definitions to find the documentation.
 */
#include "server/lsp/completion.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/core/stop.hpp"
#include "server/lsp/documents.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

namespace {

// One row of the table below. A row is found by the numeric value of the engine kind, so rows and
// enumerators must stay in the same order.
struct KindInfo {
  std::optional<std::string_view> word;  // the label's description
  std::uint32_t protocol_kind = 0;
  bool colon_detail = false;  // ": D" rather than " D"
};

// By engine kind: keyword, annotation, local, parameter, function, method,
// field, struct, enum, variant, trait, impl, module, type alias, built-in
// type, type parameter.
constexpr std::array<KindInfo, 16> kKinds = {{
    {"keyword", 14, false},
    {"annotation", 8, true},
    {"local", 6, true},
    {"parameter", 6, true},
    {"fn", 3, false},
    {"method", 2, false},
    {"field", 5, true},
    {"struct", 22, true},
    {"enum", 13, true},
    {"variant", 20, true},
    {"trait", 8, true},
    {std::nullopt, 7, false},
    {"module", 9, true},
    {"type alias", 25, true},
    {"built-in type", 22, true},
    {"type parameter", 25, true},
}};

const KindInfo& kind_info(ide::CompletionKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // Indexing the array is unchecked, so a kind added without a row has to stop here. Two rows in
  // the wrong order would not be noticed.
  if (index >= kKinds.size()) core::internal_stop("completion kind outside the kind table");
  return kKinds[index];
}

struct InsertText {
  std::string text;
  std::int32_t format = 1;  // 1 plain text, 2 snippet
};

// Plain text and snippets pass through with their format. The remaining form, a callable, is built
// into a snippet here: "f" with parameters a and b gives "f(${1:a}, ${2:b})$0".
std::optional<InsertText> insert_text(const ide::CompletionItem& item) {
  if (!item.insert) return std::nullopt;
  return std::visit(
      [](const auto& insert) -> std::optional<InsertText> {
        using T = std::decay_t<decltype(insert)>;
        if constexpr (std::is_same_v<T, ide::CompletionInsert::PlainText>) {
          return InsertText{insert.text, 1};
        } else if constexpr (std::is_same_v<T, ide::CompletionInsert::Snippet>) {
          return InsertText{insert.text, 2};
        } else {
          // Without parameters the cursor ends between the parentheses; the general path below
          // would leave it after them.
          if (insert.params.empty()) return InsertText{insert.name + "($0)", 2};
          std::string text = insert.name + "(";
          // Starting from 0 numbers the first placeholder 1, as $0 is reserved for the final
          // cursor position.
          const std::vector<std::string> placeholders = snippet_placeholders(insert.params, 0);
          for (std::size_t i = 0; i < placeholders.size(); ++i) {
            if (i > 0) text += ", ";
            text += placeholders[i];
          }
          text += ")$0";
          return InsertText{std::move(text), 2};
        }
      },
      item.insert->value);
}

MarkupContent markdown(std::string text) { return MarkupContent{"markdown", std::move(text)}; }

// A JSON integer that is not negative, cut to its low 32 bits.
std::optional<std::uint32_t> low_bits(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned values are read first, so that one above the signed range is not taken for a
  // negative. A float such as 4.0 fails both tests.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::string completion_sort_text(const ide::CompletionItem& item) {
  const std::uint16_t score = item.score();
  // Scores past 99 are clamped before the subtraction, which would otherwise go negative and wrap
  // to a huge unsigned number. A score of 95 gives 4.
  const unsigned prefix = score > 99 ? 0 : 99 - score;
  std::string out;
  // Editors compare sort keys as text, so the number needs both digits: "4_" would sort after
  // "12_", while "04_" sorts before it.
  out += static_cast<char>('0' + prefix / 10);
  out += static_cast<char>('0' + prefix % 10);
  out += '_';
  out += item.label;
  return out;
}

std::optional<std::pair<FileId, core::TextRange>> parse_resolve_data(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto file = low_bits(data, "file_id");
  const auto start = low_bits(data, "start");
  const auto end = low_bits(data, "end");
  if (!file || !start || !end) return std::nullopt;
  // Data comes back from the editor as it likes: an inverted range is not
  // a broken invariant of ours, so the checked constructor is not asked.
  if (*start > *end) return std::nullopt;
  core::TextRange range;
  range.start = *start;
  range.end = *end;
  return std::pair{FileId(*file), range};
}

CompletionItem completion_to_lsp(const ide::CompletionItem& item, const IndexedText& document) {
  CompletionItem out;
  out.label = item.label;
  const KindInfo& info = kind_info(item.kind);
  out.kind = info.protocol_kind;
  // A kind without a word and an item without detail leave nothing to show, so the object is left
  // out altogether.
  if (item.detail || info.word) {
    CompletionItemLabelDetails details;
    if (item.detail) details.detail = (info.colon_detail ? ": " : " ") + *item.detail;
    if (info.word) details.description = std::string(*info.word);
    out.label_details = std::move(details);
  }
  if (item.documentation) out.documentation = markdown(*item.documentation);
  if (item.deprecated) {
    out.deprecated = true;
    // Tag 1 is the protocol's Deprecated tag, sent beside the older boolean.
    out.tags = std::vector<std::int32_t>{1};
  }
  out.sort_text = completion_sort_text(item);
  out.filter_text = item.filter_text;

  const std::optional<InsertText> insert = insert_text(item);
  // Set even when a text edit follows: clients ignore it when there is an edit, and it is what
  // remains when the replace range does not fit the text.
  if (insert) {
    out.insert_text = insert->text;
    out.insert_text_format = insert->format;
  }
  const std::string& text = *document.text;
  std::vector<TextEdit> additional;
  // An end equal to the text's size still fits. The range may come with no insert form, in which
  // case the label is the new text.
  if (item.replace_range && item.replace_range->start <= text.size() && item.replace_range->end <= text.size()) {
    out.text_edit = TextEdit{to_range(document, *item.replace_range), insert ? insert->text : item.label};
    // What the item's own edit cannot hold (a receiver written over several
    // lines before a postfix snippet) goes with it, or the receiver and
    // its dot would stay in the text. Edits that do not fit the text are
    // left out like the main one.
    for (const ide::TextEdit& edit : item.additional_edits) {
      if (edit.range.start > text.size() || edit.range.end > text.size()) continue;
      additional.push_back(TextEdit{to_range(document, edit.range), edit.new_text});
    }
  }
  if (item.import_text) {
    const Position at{to_position(document, find_import_insertion_point(text)).line, 0};
    additional.push_back(TextEdit{Range{at, at}, *item.import_text + "\n"});
  }
  if (!additional.empty()) out.additional_text_edits = std::move(additional);
  if (item.resolve_target) {
    // These three keys are the ones parse_resolve_data reads back; a renamed key must change in
    // both places.
    out.data = Json{{"end", item.resolve_target->end},
                    {"file_id", item.resolve_target->file.value},
                    {"start", item.resolve_target->start}};
  }
  return out;
}

CompletionItem resolve_completion_item(const ide::Analysis& analysis,
                                       const std::map<FileId, analysis::ProjectId>& file_projects,
                                       CompletionItem item) {
  if (item.documentation || !item.data) return item;
  const auto target = parse_resolve_data(*item.data);
  if (!target) return item;
  const auto& [file, range] = *target;
  const auto project = file_projects.find(file);
  if (project == file_projects.end()) return item;
  const auto def_map = analysis.db().project_def_map(project->second);
  if (!def_map) return item;
  for (const analysis::Definition& definition : def_map->definitions()) {
    // Only an exact match of file and name range counts. A range that fits no name ends the loop
    // without a match, and the item goes back as it came.
    if (definition.name_range.file != file || definition.name_range.range != range) continue;
    if (definition.documentation()) item.documentation = markdown(*definition.documentation());
    break;
  }
  return item;
}

void answer_completion(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const Json empty = Json::array();
  if (!server.file_id_for_uri(params.uri)) {
    server.send_result(id, empty);
    return;
  }
  const ide::Analysis snapshot = server.snapshot();
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, empty);
    return;
  }
  const auto document = server.source_line_index(position->file);
  if (!document) {
    server.send_result(id, empty);
    return;
  }
  std::vector<CompletionItem> items;
  for (const ide::CompletionItem& item : ide::completion::completions(snapshot, *position)) {
    items.push_back(completion_to_lsp(item, *document));
  }
  // Exactly 100 items still go out as a bare array; 101 become a list with the incomplete flag
  // set, which makes the editor ask again as the user types.
  if (items.size() <= kCompleteListLimit) {
    server.send_result(id, to_json(items));
    return;
  }
  server.send_result(id, to_json(CompletionList{true, std::move(items)}));
}

void answer_completion_resolve(Server& server, const RequestId& id, CompletionItem item) {
  const ide::Analysis snapshot = server.snapshot();
  server.send_result(id, to_json(resolve_completion_item(snapshot, server.file_projects(), std::move(item))));
}

}  // namespace kez::lsp
