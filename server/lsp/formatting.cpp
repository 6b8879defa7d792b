/*
 * Computes text edits for formatting, typing after a line feed and plain search and replace, and
 * sends them as answers. The edit functions work only on the text and line index they are given;
 * the answer functions fetch those from the server, call them and reply. Formatting reads the
 * editor's text or an analysis snapshot, while the other two requests go through the server's
 * source line index. An outcome without edits is answered with null.
 */
#include "server/lsp/formatting.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text/white_space.hpp"
#include "server/lsp/server.hpp"
#include "server/syntax/format/format.hpp"

namespace kez::lsp {

namespace {

// Turns a byte offset into a protocol position. The offset is narrowed to 32 bits, so it has to
// fit in them.
Position position_of(const syntax::LineIndex& index, std::string_view text, std::size_t offset) {
  const syntax::LineCol at = index.line_col(static_cast<std::uint32_t>(offset), text);
  return Position{at.line, at.col};
}

// Strict order by line, then character: equal positions are not before each other, which is what
// lets ranges that only meet count as touching.
bool before(const Position& a, const Position& b) {
  return a.line != b.line ? a.line < b.line : a.character < b.character;
}

// The range is empty and sits at column 0, so the edit inserts at the start of the line and
// replaces nothing.
TextEdit insertion(std::uint32_t line, std::string text) {
  const Position at{line, 0};
  return TextEdit{Range{at, at}, std::move(text)};
}

// The editor's text of an open document, else the file's current text in
// the analysis. A URI seen for the first time is interned here; a file the
// database does not hold has no text (its parse would be refused).
std::optional<std::string> formatting_text(Server& server, std::string_view uri) {
  if (auto file = server.file_id_for_uri(uri)) {
    auto open = server.open_documents().find(*file);
    if (open != server.open_documents().end()) return *open->second.text;
  }
  const FileId file = server.ensure_file_id(uri);
  const ide::Analysis snapshot = server.host().snapshot();
  if (snapshot.db().file_text(file) == nullptr) return std::nullopt;
  // The text is copied into a string of its own because the snapshot lives only as long as this
  // call.
  return std::string(snapshot.db().parse(file)->root.text());
}

void answer_edits(Server& server, const RequestId& id, const std::vector<TextEdit>& edits) {
  if (edits.empty()) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, to_json(edits));
}

// A non-string argument reads as empty, so the caller's check for empty strings refuses it too.
// The index must be in bounds; the caller checks the count first.
std::string text_argument(const std::vector<Json>& arguments, std::size_t index) {
  return arguments[index].is_string() ? arguments[index].get<std::string>() : std::string();
}

}  // namespace

std::vector<TextEdit> format_edits(std::string_view text) {
  const std::string formatted = format::format_str_width(text, kFormatWidth);
  if (formatted == text) return {};
  const syntax::LineIndex index(text);
  // The end is measured in the old text, since the client applies the range to what it holds: "fn
  // main(){let x=1;}" ends at 0:19 whatever the length of the new text.
  return {TextEdit{Range{Position{0, 0}, position_of(index, text, text.size())}, formatted}};
}

// Both ends are inclusive. An edit over 0:0 to 3:0 is kept for a range starting at 3:0 and dropped
// for one starting at 3:1.
std::vector<TextEdit> edits_touching(std::vector<TextEdit> edits, const Range& range) {
  std::erase_if(edits, [&](const TextEdit& edit) {
    return before(edit.range.end, range.start) || before(range.end, edit.range.start);
  });
  return edits;
}

std::vector<TextEdit> on_type_edits(std::string_view text, const syntax::LineIndex& index, Position position) {
  const std::uint32_t line_start = index.offset(position.line, 0, text);
  const std::uint32_t cursor =
      std::min<std::uint32_t>(index.offset(position.line, position.character, text), text.size());
  // Taking off the smaller of the two offsets gives length zero, instead of an unsigned wrap, if
  // the cursor lies before the line start.
  const std::string_view prefix = text.substr(line_start, cursor - std::min(cursor, line_start));
  const std::string_view content = text::trim_start(prefix);
  std::vector<TextEdit> edits;
  if (content.starts_with("///")) edits.push_back(insertion(position.line + 1, "/// "));
  if (text::trim_end(prefix).ends_with("{")) {
    // The indentation is what trimming took off the front, copied unchanged. For "    fn f() {"
    // the prefix has 12 bytes and the content 8, so 4 spaces are kept and 4 more added.
    std::string indent(prefix.substr(0, prefix.size() - content.size()));
    edits.push_back(insertion(position.line + 1, indent + "    "));
  }
  return edits;
}

std::vector<TextEdit> ssr_edits(std::string_view text, const syntax::LineIndex& index, std::string_view pattern,
                                std::string_view replacement) {
  std::vector<TextEdit> edits;
  // An empty pattern matches without moving the search forward, so the loop would fill the list
  // with edits at one spot.
  if (pattern.empty()) return edits;
  std::size_t from = 0;
  // The test runs before each edit is added, so a list of 100 still takes one more and ends at
  // 101.
  while (edits.size() <= kSsrEditsPerFile) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::string_view::npos) break;
    // Searching on from the end of the match keeps matches apart: "aa" in "aaa" is found at 0,
    // then the search resumes at 2 and finds nothing.
    from = at + pattern.size();
    edits.push_back(TextEdit{Range{position_of(index, text, at), position_of(index, text, from)},
                             std::string(replacement)});
  }
  return edits;
}

void answer_formatting(Server& server, const RequestId& id, const DocumentFormattingParams& params) {
  auto text = formatting_text(server, params.uri);
  answer_edits(server, id, text ? format_edits(*text) : std::vector<TextEdit>{});
}

void answer_range_formatting(Server& server, const RequestId& id, const DocumentRangeFormattingParams& params) {
  auto text = formatting_text(server, params.uri);
  // The formatter yields at most one edit for the whole text, so a range request formats the
  // entire document or nothing.
  answer_edits(server, id, text ? edits_touching(format_edits(*text), params.range) : std::vector<TextEdit>{});
}

void answer_on_type_formatting(Server& server, const RequestId& id, const DocumentOnTypeFormattingParams& params) {
  std::vector<TextEdit> edits;
  if (params.ch == "\n") {
    // Unlike whole-document formatting, this only looks the URI up, and an unknown one is not
    // interned.
    auto file = server.file_id_for_uri(params.uri);
    auto indexed = file ? server.source_line_index(*file) : std::nullopt;
    if (indexed) edits = on_type_edits(*indexed->text, *indexed->index, params.position);
  }
  answer_edits(server, id, edits);
}

void answer_execute_command(Server& server, const RequestId& id, const ExecuteCommandParams& params) {
  if (params.command != "kez.ssr" || params.arguments.size() < 2) {
    server.send_result(id, nullptr);
    return;
  }
  const std::string pattern = text_argument(params.arguments, 0);
  const std::string replacement = text_argument(params.arguments, 1);
  // An empty replacement is refused as well, so the command cannot be used to delete text.
  if (pattern.empty() || replacement.empty()) {
    server.send_query_error(id, error_code::kInvalidParams, "SSR: pattern and replacement must be non-empty");
    return;
  }
  // By FileId: every file the server knows by URI, open or not, library
  // files included.
  WorkspaceEdit edit;
  for (const auto& [file, uri] : server.file_uris()) {
    auto indexed = server.source_line_index(file);
    if (!indexed) continue;
    std::vector<TextEdit> edits = ssr_edits(*indexed->text, *indexed->index, pattern, replacement);
    // Only files with a match get an entry, so an empty map below means the pattern was found
    // nowhere.
    if (!edits.empty()) edit.changes[uri] = std::move(edits);
  }
  if (edit.changes.empty()) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, to_json(edit));
}

}  // namespace kez::lsp
