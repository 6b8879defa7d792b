/*
 * Turns the hover result at a position into Markdown and sends it, or null when the position
 * cannot be placed or nothing is found there. The text is built in a fixed order: context, fenced
 * signature, documentation, footer.
 */
#include "server/lsp/hover.hpp"

#include "server/ide/hover.hpp"
#include "server/ide/hover_messages.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

std::string render_signature_markdown(const std::optional<std::string>& context, std::string_view signature,
                                      const std::optional<std::string>& documentation) {
  std::string out;
  if (context) {
    out += ide::kMarkdownContextTick;
    out += *context;
    out += ide::kMarkdownContextTick;
    out += ide::kMarkdownContextEnd;
  }
  out += ide::kMarkdownFenceOpen;
  out += signature;
  out += ide::kMarkdownFenceClose;
  // Empty documentation counts as none, so no separator is written with nothing after it.
  if (documentation && !documentation->empty()) {
    out += ide::kMarkdownSeparator;
    out += *documentation;
  }
  return out;
}

// The footer is added here and not in `render_signature_markdown`, whose other callers get the
// text without it. The hover's second member stays unset.
Hover to_lsp_hover(const ide::HoverResult& result) {
  std::string text = render_signature_markdown(result.context, result.signature, result.documentation);
  text += ide::kMarkdownSeparator;
  text += ide::kHoverFooter;
  return Hover{MarkupContent{"markdown", std::move(text)}, std::nullopt};
}

void answer_hover(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const ide::Analysis snapshot = server.snapshot();
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, nullptr);
    return;
  }
  const auto result = ide::hover(snapshot, *position);
  if (!result) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, to_json(to_lsp_hover(*result)));
}

}  // namespace kez::lsp
