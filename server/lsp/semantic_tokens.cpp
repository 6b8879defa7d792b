/*
 * Turns a document's classified tokens into the flat integer list the protocol expects, and
 * answers the full and range requests with it. Both requests first gather the text, its line index
 * and the tokens in one step, and answer null when that step finds no file or text. The range
 * request then drops tokens outside its byte range before the shared encoder runs. The encoder
 * keeps only the previous token's start between steps, so it needs tokens in start order.
 */
#include "server/lsp/semantic_tokens.hpp"

#include <optional>
#include <utility>

#include "common/text/utf8.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

std::vector<std::uint32_t> encode_semantic_tokens(const std::vector<ide::SemanticToken>& tokens,
                                                  const syntax::LineIndex& index, std::string_view text) {
  std::vector<std::uint32_t> data;
  data.reserve(tokens.size() * 5);
  std::uint32_t previous_line = 0;
  std::uint32_t previous_character = 0;
  for (const ide::SemanticToken& token : tokens) {
    const std::uint32_t start = token.range.start;
    const std::uint32_t end = token.range.end;
    // A skipped token leaves the previous position alone, so the next delta still counts from the
    // last token sent. The check also comes before `substr`, whose length would wrap if start were
    // after end.
    if (start > end || end > text.size() || !text::is_char_boundary(text, start) ||
        !text::is_char_boundary(text, end)) {
      continue;
    }
    const syntax::LineCol at = index.line_col(start, text);
    const auto length = static_cast<std::uint32_t>(text::utf16_length(text.substr(start, end - start)));
    // Unsigned arithmetic throughout: the protocol's integers are unsigned.
    const std::uint32_t line_delta = at.line - previous_line;
    // With tokens at characters 4 and 10 of one line the second delta is 6; a token at character 2
    // of the next line sends 2 as it is. A token out of order would wrap to a huge delta.
    const std::uint32_t start_delta = line_delta == 0 ? at.col - previous_character : at.col;
    data.insert(data.end(), {line_delta, start_delta, length, token.token_type, token.modifiers});
    previous_line = at.line;
    previous_character = at.col;
  }
  return data;
}

std::vector<ide::SemanticToken> tokens_overlapping(std::vector<ide::SemanticToken> tokens, std::uint32_t s,
                                                   std::uint32_t e) {
  std::erase_if(tokens, [&](const ide::SemanticToken& token) { return !(token.range.start < e && s < token.range.end); });
  return tokens;
}

namespace {

struct DocumentTokens {
  IndexedText indexed;
  std::vector<ide::SemanticToken> tokens;
};

// None when the server has no file or no text for the URI. A document in
// no project has no tokens, which is an empty answer rather than none.
std::optional<DocumentTokens> document_tokens(Server& server, std::string_view uri) {
  const std::optional<FileId> file = server.file_id_for_uri(uri);
  if (!file) return std::nullopt;
  const ide::Analysis snapshot = server.snapshot();
  std::optional<IndexedText> indexed = server.source_line_index(*file);
  if (!indexed) return std::nullopt;
  DocumentTokens out{std::move(*indexed), {}};
  // Without a project the token list stays empty, so the client gets an empty `data` array instead
  // of null.
  if (auto project = server.file_projects().find(*file); project != server.file_projects().end()) {
    out.tokens = snapshot.semantic_tokens_in_project(project->second, *file);
  }
  return out;
}

}  // namespace

void answer_semantic_tokens_full(Server& server, const RequestId& id, const TextDocumentParams& params) {
  std::optional<DocumentTokens> document = document_tokens(server, params.uri);
  if (!document) {
    server.send_result(id, nullptr);
    return;
  }
  // This view borrows from `document`, which has to outlive the encoding.
  const std::string_view text = *document->indexed.text;
  server.send_result(id, to_json(SemanticTokens{encode_semantic_tokens(document->tokens, *document->indexed.index, text)}));
}

void answer_semantic_tokens_range(Server& server, const RequestId& id, const TextDocumentRangeParams& params) {
  std::optional<DocumentTokens> document = document_tokens(server, params.uri);
  if (!document) {
    server.send_result(id, nullptr);
    return;
  }
  // The whole file is classified and then filtered: what a token is can
  // depend on code outside the range.
  const std::uint32_t s = to_offset(document->indexed, params.range.start);
  const std::uint32_t e = to_offset(document->indexed, params.range.end);
  const std::string_view text = *document->indexed.text;
  server.send_result(id, to_json(SemanticTokens{encode_semantic_tokens(
                             tokens_overlapping(std::move(document->tokens), s, e), *document->indexed.index, text)}));
}

}  // namespace kez::lsp
