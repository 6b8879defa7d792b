/*
 * Turns bracketed text in doc-comment lines into link targets and sends them as protocol links.
 * doc_comment_links splits the text into lines and passes those that start with "///" to
 * links_in_line, which searches the whole text but stops at the line's end, so its offsets need no
 * rebasing. answer_document_link then maps those offsets to client positions through the
 * document's line index.
 */
#include "server/lsp/document_links.hpp"

#include <cstdint>

#include "common/text/white_space.hpp"
#include "server/lsp/server.hpp"
#include "server/lsp/uri.hpp"

namespace kez::lsp {

namespace {

void links_in_line(std::string_view text, std::size_t line_start, std::size_t line_end, std::vector<TextLink>& out) {
  std::size_t at = line_start;
  while (true) {
    const std::size_t open = text.find('[', at);
    if (open == std::string_view::npos || open >= line_end) return;
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos || close >= line_end) return;
    // Advancing before the checks below lets each `continue` resume after this "]". In "[][y]" the
    // empty pair is skipped and "[y]" is still found.
    at = close + 1;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    if (inside.empty()) continue;
    std::string target = "file:///" + std::string(inside);
    // The strict parser refuses spaces, brackets, queries and fragments:
    // such text is prose, not a path.
    if (!file_uri_to_path(target)) continue;
    // For "/// [x]", open is 4 and close is 6, so the range is 4 to 7, with the end exclusive.
    out.push_back(TextLink{core::TextRange(static_cast<std::uint32_t>(open), static_cast<std::uint32_t>(at)),
                           std::move(target)});
  }
}

}  // namespace

std::vector<TextLink> doc_comment_links(std::string_view text) {
  std::vector<TextLink> out;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::size_t content_end = line_end;
    // A "\r" is dropped only when a "\n" follows it; one at the very end of the text remains part
    // of the line. The first test keeps an empty line from looking at the character before it.
    if (content_end > line_start && text[content_end - 1] == '\r' && line_end < text.size()) --content_end;
    const std::string_view line = text.substr(line_start, content_end - line_start);
    const std::string_view rest = text::trim_start(line);
    if (rest.starts_with("///")) {
      links_in_line(text, line_start, content_end, out);
    }
    // Ends the loop on the last line, which is empty when the text is empty or ends in "\n".
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  return out;
}

void answer_document_link(Server& server, const RequestId& id, const TextDocumentParams& params) {
  const std::optional<FileId> file = server.file_id_for_uri(params.uri);
  const std::optional<IndexedText> indexed = file ? server.source_line_index(*file) : std::nullopt;
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  Json links = Json::array();
  for (TextLink& link : doc_comment_links(*indexed->text)) {
    links.push_back(to_json(DocumentLink{to_range(*indexed, link.range), std::move(link.target), std::nullopt}));
  }
  server.send_result(id, std::move(links));
}

}  // namespace kez::lsp
