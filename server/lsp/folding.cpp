/*
 * Turns the folds found by the text scan into protocol ranges and answers the folding request with
 * them. The request handler picks which text to scan, the editor's or the analysis's, and passes
 * it with a line index built for that same text.
 */
#include "server/lsp/folding.hpp"

#include "server/ide/folding.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

std::vector<FoldingRange> folding_ranges(std::string_view text, const syntax::LineIndex& index) {
  std::vector<FoldingRange> out;
  for (const ide::Fold& fold : ide::folding_ranges(text)) {
    const syntax::LineCol start = index.line_col(fold.range.start, text);
    const syntax::LineCol end = index.line_col(fold.range.end, text);
    FoldingRange range;
    range.start_line = start.line;
    range.end_line = end.line;
    if (fold.kind == ide::FoldKind::Region) {
      range.start_character = start.col;
      range.end_character = end.col;
      range.kind = "region";
    } else {
      // `start_character` is left unset here, so the fold covers its first line whole.
      range.end_character = kCommentFoldEndCharacter;
      range.kind = "comment";
    }
    out.push_back(std::move(range));
  }
  return out;
}

void answer_folding_range(Server& server, const RequestId& id, const TextDocumentParams& params) {
  auto file = server.file_id_for_uri(params.uri);
  // A document too large for the analysis folds by the editor's text.
  if (file && server.oversized_documents().contains(*file)) {
    // `at` throws for a missing key, so a file listed as oversized must also be in the open
    // documents.
    const std::string& text = *server.open_documents().at(*file).text;
    server.send_result(id, to_json(folding_ranges(text, syntax::LineIndex(text))));
    return;
  }
  auto indexed = file ? server.source_line_index(*file) : std::nullopt;
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  // A text without folds gives an empty list, distinct from the null above.
  server.send_result(id, to_json(folding_ranges(*indexed->text, *indexed->index)));
}

}  // namespace kez::lsp
