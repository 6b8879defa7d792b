/*
 * Converts the analysis's outline of a document into protocol symbols. answer_document_symbol
 * resolves the URI to a file, asks the snapshot for the symbols within the project that holds the
 * file, and converts them with the line index of the file's text.
 */
#include "server/lsp/document_symbols.hpp"

#include <utility>
#include <vector>

#include "server/ide/symbols.hpp"
#include "server/lsp/server.hpp"
#include "server/lsp/workspace_symbols.hpp"

namespace kez::lsp {

// Nested modules of one file nest no deeper than the parser's nesting
// budget lets them, as does the JSON written from the result.
std::vector<DocumentSymbol> to_document_symbols(std::vector<ide::DocumentSymbol> symbols, const IndexedText& indexed) {
  std::vector<DocumentSymbol> out;
  out.reserve(symbols.size());
  for (ide::DocumentSymbol& symbol : symbols) {
    DocumentSymbol converted;
    converted.name = std::move(symbol.name);
    converted.kind = symbol_kind(symbol.kind);
    converted.range = to_range(indexed, symbol.range);
    converted.selection_range = to_range(indexed, symbol.selection_range);
    // The recursion keeps sibling order and uses the same index at every depth, since all ranges
    // refer to one text. The children are moved out, so the input tree is used up.
    converted.children = to_document_symbols(std::move(symbol.children), indexed);
    out.push_back(std::move(converted));
  }
  return out;
}

void answer_document_symbol(Server& server, const RequestId& id, const TextDocumentParams& params) {
  const std::optional<FileId> file = server.file_id_for_uri(params.uri);
  if (!file) {
    server.send_result(id, nullptr);
    return;
  }
  const ide::Analysis snapshot = server.snapshot();
  std::vector<ide::DocumentSymbol> symbols;
  // A file without a project leaves the list empty, but the text check below still runs, so a file
  // with no text gets null rather than an empty array.
  if (auto project = server.file_projects().find(*file); project != server.file_projects().end()) {
    symbols = snapshot.document_symbols_in_project(project->second, *file);
  }
  const std::optional<IndexedText> indexed = server.source_line_index(*file);
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, to_json(to_document_symbols(std::move(symbols), *indexed)));
}

}  // namespace kez::lsp
